#pragma once
// A fresh folder per test, removed afterwards, plus small file helpers for fixtures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kavel::testing {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string("kavel-") + (info != nullptr ? info->name() : "test") + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                             std::to_string(counter++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `bytes` to `rel` (folders created), returning the full path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes) const {
    const auto full = path_ / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }

 private:
  std::filesystem::path path_;
};

// Sets a file's last-write time to `age` before now (negative: in the future).
inline void set_age(const std::filesystem::path& p, std::chrono::seconds age) {
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

// Sets a file's last-write time to exactly `t` (whole 100 ns steps survive on every system).
inline void set_modified(const std::filesystem::path& p, std::chrono::system_clock::time_point t) {
  std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

}  // namespace kavel::testing
