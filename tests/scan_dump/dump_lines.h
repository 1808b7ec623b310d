#pragma once
// The dump's text as lines, and one section of it.

#include <string>
#include <vector>

namespace kavel::startup {

using Lines = std::vector<std::string>;

// A last line without its line feed is marked, so that a missing feed shows in a comparison.
inline Lines split_lines(const std::string& text) {
  Lines lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    if (feed == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line feed>");
      break;
    }
    lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  return lines;
}

// The lines after `heading` up to the next heading.
inline Lines section(const Lines& all, const std::string& heading) {
  Lines out;
  bool in = false;
  for (const std::string& l : all) {
    if (l.starts_with("== ")) {
      in = l == heading;
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

}  // namespace kavel::startup
