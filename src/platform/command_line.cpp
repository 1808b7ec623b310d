#include "platform/command_line.h"

namespace kavel::platform {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  if (line.empty()) return args;
  const std::size_t n = line.size();
  std::size_t i = 0;

  std::u16string program;
  if (line[0] == u'"') {
    for (i = 1; i < n && line[i] != u'"'; ++i) program.push_back(line[i]);
    if (i < n) ++i;
  } else {
    for (; i < n && !is_blank(line[i]); ++i) program.push_back(line[i]);
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    // Unescaped quotes seen in a row: 1 means inside a quoted part; a third one in a row is a literal
    // quote that leaves the quoted part; 2 (a quoted part just closed) lasts only until the next
    // character that is not a quote.
    int quotes = 0;
    while (i < n) {
      const char16_t c = line[i];
      if (c == u'"') {
        if (++quotes == 3) {
          arg.push_back(u'"');
          quotes = 0;
        }
        ++i;
        continue;
      }
      if (quotes == 2) quotes = 0;
      if (is_blank(c) && quotes == 0) break;
      if (c != u'\\') {
        arg.push_back(c);
        ++i;
        continue;
      }
      std::size_t run = 0;
      while (i + run < n && line[i + run] == u'\\') ++run;
      if (i + run < n && line[i + run] == u'"') {
        arg.append(run / 2, u'\\');
        if (run % 2 == 1) {
          arg.push_back(u'"');
          ++i;  // the escaped quote
        }
      } else {
        arg.append(run, u'\\');
      }
      i += run;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace kavel::platform
