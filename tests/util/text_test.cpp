#include "util/text.h"

#include <gtest/gtest.h>

namespace kavel::text {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x80x", "\xEF\xBF\xBDx"},                            // lone continuation byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // cut three-byte sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three replacements
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in)));
  }
}

TEST(TakeChars, NeverSplitsACharacter) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(char_count("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(CaseMapping, FullMappingsAndFinalSigma) {
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                // U+0130 lower-cases to two characters
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");          // sharp s upper-cases to SS
  // ΟΔΟΣ -> οδος with a final sigma; a lone Σ stays σ; Σ before a letter stays σ.
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(to_lower("A\xCE\xA3."), "a\xCF\x82.");
}

TEST(Properties, WhiteSpaceAlphabeticNumeric) {
  EXPECT_TRUE(is_white_space(0x3000));  // ideographic space
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_TRUE(is_alphabetic(0x4E00));
  EXPECT_FALSE(is_alphabetic('1'));
  EXPECT_TRUE(is_numeric(0x0663));  // Arabic-Indic digit three (Nd)
  EXPECT_TRUE(is_numeric(0x2164));  // Roman numeral five (Nl)
  EXPECT_TRUE(is_numeric(0x00BD));  // one half (No)
  EXPECT_EQ(trim("\xE3\x80\x80 a b\t\n"), "a b");
  EXPECT_EQ(split_white_space("  a  b\xE3\x80\x80" "c "), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(SplitLines, CrLfLikeLfAndNoLineAfterTheLastBreak) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\nb\r\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(split_lines("a\n"), (V{"a"}));
  EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\rb\r"), (V{"a\rb\r"}));  // a lone CR is no line break and stays
  EXPECT_EQ(split_lines("\r\n"), (V{""}));
  EXPECT_EQ(split_lines(""), V{});
}

}  // namespace
}  // namespace kavel::text
