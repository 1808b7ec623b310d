#include "monitor/path_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "util/text.h"

namespace kavel::monitor {
namespace {

// Claude Code keeps a project folder's name within this many characters.
constexpr std::size_t kFolderNameLimit = 200;

// The hash Claude Code appends to a name it shortened: over the path's UTF-16 code units, h = 31 * h + unit
// with 32-bit wrap-around, its magnitude written in base 36 with lower-case letters. Two paths that share their
// first 200 characters so still get two folders.
std::string shortened_name_suffix(const std::u32string& scalars) {
  std::int32_t h = 0;
  const auto add = [&h](std::uint32_t unit) {
    h = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * 31u + unit);
  };
  for (const char32_t c : scalars) {
    if (c > 0xFFFF) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      add(0xD800 + (v >> 10));
      add(0xDC00 + (v & 0x3FF));
    } else {
      add(static_cast<std::uint32_t>(c));
    }
  }
  // 64 bits: the magnitude of the smallest 32-bit value does not fit in 32.
  std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(static_cast<long long>(h)));
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits;
  do {
    digits.push_back(kDigits[magnitude % 36]);
    magnitude /= 36;
  } while (magnitude != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  // Lower-casing neither makes nor takes a slash, so the two steps can go in either order.
  std::string s = text::to_lower(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string project_folder_name(std::string_view folder) {
  const std::u32string scalars = text::to_scalars(folder);
  std::string out;
  out.reserve(folder.size());
  for (const char32_t c : scalars) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      // Claude Code replaces UTF-16 code units: a character beyond the first 65,536 is two of them.
      out.append(c > 0xFFFF ? "--" : "-");
    }
  }
  if (out.size() <= kFolderNameLimit) return out;
  out.resize(kFolderNameLimit);
  return out + "-" + shortened_name_suffix(scalars);
}

std::string_view unhashed_folder_name(std::string_view name) {
  return name.size() > kFolderNameLimit ? name.substr(0, kFolderNameLimit) : name;
}

}  // namespace kavel::monitor
