#include "monitor/path_keys.h"

#include <algorithm>

#include "util/text.h"

namespace kavel::monitor {

std::string normalize_path(std::string_view path) {
  // Lower-casing neither makes nor takes a slash, so the two steps can go in either order.
  std::string s = text::to_lower(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::string project_folder_name(std::string_view folder) {
  std::string out;
  out.reserve(folder.size());
  for (char32_t c : text::to_scalars(folder)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  return out;
}

}  // namespace kavel::monitor
