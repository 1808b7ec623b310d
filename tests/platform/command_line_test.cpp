#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "util/paths.h"

namespace kavel::platform {
namespace {

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> out;
  for (const std::u16string& a : split_windows_command_line(utf8_to_utf16(line))) out.push_back(utf16_to_utf8(a));
  return out;
}

TEST(SplitWindowsCommandLine, FollowsTheWindowsRules) {
  using V = std::vector<std::string>;
  const std::pair<std::string_view, V> cases[] = {
      {"", V{}},
      {"prog", V{"prog"}},
      {"prog a  b\tc  ", V{"prog", "a", "b", "c"}},
      {"  prog a", V{"", "prog", "a"}},  // a leading blank leaves the program name empty
      // The program name: quoted up to the next quote, backslashes literal, even before the quote.
      {R"("C:\Program Files\node.exe" cli.js)", V{R"(C:\Program Files\node.exe)", "cli.js"}},
      {R"("C:\dir\"x y)", V{R"(C:\dir\)", "x", "y"}},
      {R"("a b"c d)", V{"a b", "c", "d"}},
      {R"(C:\a\b.exe\" x)", V{R"(C:\a\b.exe\")", "x"}},
      // Quotes group blanks and may sit inside an argument.
      {R"(p "abc" d e)", V{"p", "abc", "d", "e"}},
      {R"(p d"e f"g h)", V{"p", "de fg", "h"}},
      {R"(p "unterminated a b)", V{"p", "unterminated a b"}},
      {R"(p "" "")", V{"p", "", ""}},
      {R"(p a "")", V{"p", "a", ""}},
      // Backslashes: literal unless they come before a quote.
      {R"(p a\\b c\)", V{"p", R"(a\\b)", R"(c\)"}},
      {R"(p a\\\"b c)", V{"p", R"(a\"b)", "c"}},
      {R"(p a\\\\"b c" d)", V{"p", R"(a\\b c)", "d"}},
      {R"(p "C:\dir\\" x)", V{"p", R"(C:\dir\)", "x"}},
      {R"(p \"Fix login\")", V{"p", R"("Fix)", R"(login")"}},
      {R"(p --name "\"Fix login\"")", V{"p", "--name", R"("Fix login")"}},
      // Two quotes inside a quoted part: a literal quote, and the quoted part ends there.
      {R"(p "a""b c")", V{"p", R"(a"b)", "c"}},
      {R"(p a"b"" c d)", V{"p", R"(ab")", "c", "d"}},
      {R"(p """" x)", V{"p", R"(" x)"}},  // the fourth quote opens a quoted part again
      {R"(p """x y""")", V{"p", R"("x)", R"(y")"}},
      {R"(p a""b)", V{"p", "ab"}},
      {R"(p "a\""b" c)", V{"p", R"(a"b c)"}},
      {"p caf\xC3\xA9 \xF0\x9F\x98\x80", V{"p", "caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(split(line), expected) << line;
}

}  // namespace
}  // namespace kavel::platform
