#pragma once
// A profile folder of one fuzzing run's own, for targets whose input is a file the program reads: made
// in the temporary folder at the first input and removed when the run ends, so runs leave nothing behind.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kavel::fuzz {

inline const std::filesystem::path& fuzz_profile() {
  // Never destroyed: the removal at exit runs after the destructors of statics made before it.
  static const std::filesystem::path* const folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "kavel-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    auto* made = new std::filesystem::path(name);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_profile(), ec);
    });
    return made;
  }();
  return *folder;
}

// Writes `bytes` at `relative` inside the run's profile, making its folders.
inline void write_profile_file(const std::filesystem::path& relative, std::string_view bytes) {
  const std::filesystem::path path = fuzz_profile() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The input cut at each byte 0x1E into at most `most` pieces (the last one keeps the rest).
inline std::vector<std::string_view> pieces(std::string_view input, std::size_t most) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < most) {
    const std::size_t cut = input.find('\x1e');
    if (cut == std::string_view::npos) break;
    out.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.push_back(input);
  return out;
}

}  // namespace kavel::fuzz
