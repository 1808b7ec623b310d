/*
 * Table-driven checks of preview_text, trim_word_punctuation and extract_snippet. The helpers
 * words, sentence and repeat build inputs of exact lengths, so the 90-character preview cut and
 * the 180- and 200-character snippet limits can be tested right at their edges. Each loop streams
 * the case's input or name after a failed expectation, so the failing row is named in the output.
 */
#include "monitor/snippets.h"

#include <gtest/gtest.h>

#include <string>

namespace kavel::monitor {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

// The mark preview_text appends after a cut; expected outputs add it by hand.
const std::string kEllipsis = "\xE2\x80\xA6";

// n characters of plain words, never ending in a space.
std::string words(std::size_t n) {
  // Builds the text by repeating "well " and then cutting it to n, so the length is exact whatever
  // n is.
  std::string s;
  while (s.size() < n) s += "well ";
  s.resize(n);
  // If the cut lands on a space, the space becomes 'x' so the length stays n: for n = 5, "well "
  // becomes "wellx".
  if (s.back() == ' ') s.back() = 'x';
  // Callers here only pass n of at least 1, since back() needs a last character.
  return s;
}
// n characters ending in a full stop.
std::string sentence(std::size_t n) { return words(n - 1) + "."; }

// Plain concatenation of piece n times: repeat("a1b2c3d4", 5) is 40 characters with no separators.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// The preview trims both ends and turns each line break into a space. It gives nothing for blank
// input and for input whose trimmed text opens with a brace or an angle bracket; a brace inside
// the text is kept. Exactly 90 characters stay whole, while 91 are cut to 90 plus kEllipsis,
// counting multi-byte characters as one each.
TEST(PreviewText, OneLineCutAtNinetyCharacters) {
  struct Case {
    std::string in;
    Opt out;
  };
  const Case cases[] = {
      {"  hello\nworld  ", "hello world"},
      {"a\r\nb", "a  b"},  // each break becomes one space; nothing is collapsed
      {"", nullopt},
      {" \n\t ", nullopt},
      {"{\"json\":1}", nullopt},
      {"  <system-reminder>", nullopt},
      {"x{y", "x{y"},
      {std::string(90, 'a'), std::string(90, 'a')},
      {std::string(91, 'a'), std::string(90, 'a') + kEllipsis},
      {repeat("\xC3\xA9", 91), repeat("\xC3\xA9", 90) + kEllipsis},  // cut by characters, not bytes
      {repeat("\xC3\xA9", 90), repeat("\xC3\xA9", 90)},
  };
  // Streaming c.in names the failing input, since the table rows carry no names.
  for (const auto& c : cases) EXPECT_EQ(preview_text(c.in), c.out) << c.in;
}

// Punctuation is peeled off both ends until a letter is reached, but never from inside a word. In
// "(e.g.)," the ")," and "(" go first and then the final ".", which leaves "e.g". A word made only
// of punctuation ends up empty.
TEST(TrimWordPunctuation, StripsBothEndsRepeatedly) {
  EXPECT_EQ(trim_word_punctuation("(e.g.),"), "e.g");
  EXPECT_EQ(trim_word_punctuation("\"'quoted';"), "quoted");
  EXPECT_EQ(trim_word_punctuation("...:;"), "");
  EXPECT_EQ(trim_word_punctuation("mid.dle"), "mid.dle");
  EXPECT_EQ(trim_word_punctuation(""), "");
}

// The snippet joins the opening lines: a line with no end mark gets ". ", while one ending in a
// full stop or comma only gets a space. Headings, bullets, quote marks and list numbers of one or
// two digits are stripped, but three digits stay. A rule, a diff header or a shell prompt ends the
// text. A colon line leading into code or a table is dropped with its sentence, and the result is
// nothing when no earlier sentence is left. An indented or tab-led first line counts as code.
TEST(ExtractSnippet, GathersTheProseAtTheTop) {
  struct Case {
    const char* name;
    std::string in;
    Opt out;
  };
  const Case cases[] = {
      {"plain", "Done. The tests pass.", "Done. The tests pass."},
      {"markdown joined", "## Summary\n- Fixed the parser\nAll good", "Summary. Fixed the parser. All good"},
      {"crlf lines", "First\r\nSecond", "First. Second"},
      {"blank lines skipped", "First.\n\n\nSecond.", "First. Second."},
      {"comma keeps its place", "Hello,\nworld", "Hello, world"},
      {"quote", "> quoted words", "quoted words"},
      {"numbered", "1. First step", "First step"},
      {"numbered with paren", "12) Second step", "Second step"},
      {"three digits stay", "123. Item in the list", "123. Item in the list"},
      {"emphasis", "This is **very** nice", "This is very nice"},
      {"white space collapsed", "Lots   of\t\tspace", "Lots of space"},
      {"colon before code, no sentence", "Here is the change:\n```\nx = 1\n```", nullopt},
      {"colon before code, a sentence", "I updated the tests. Here is the change:\n```diff\n-a\n+b\n```",
       "I updated the tests."},
      {"colon before table", "Results:\n| a | b |", nullopt},
      {"rule stops", "Intro.\n---\nMore words", "Intro."},
      {"diff stops", "Patched it.\ndiff --git a b", "Patched it."},
      {"shell prompt stops", "Run this.\n  $ make", "Run this."},
      {"indented first line", "    int x = 0;\nWords", nullopt},
      {"tab first line", "\tint x;", nullopt},
      {"only decoration", "## \n* \n", nullopt},
  };
  // Named cases, so a failure reports the row's name rather than the long input.
  for (const auto& c : cases) EXPECT_EQ(extract_snippet(c.in), c.out) << c.name;
}

TEST(ExtractSnippet, LongTextIsCutAtASentenceEndOrDropped) {
  // 50 + 1 + 119 = 170 characters, with sentence ends at characters 50 and 170.
  const std::string cut_at_170 = sentence(50) + " " + sentence(119);
  ASSERT_EQ(cut_at_170.size(), 170u);
  // The full input is 170 + 1 + 129 = 300 characters, too long to keep whole, so the text is cut
  // back to the last sentence end at 170.
  EXPECT_EQ(extract_snippet(cut_at_170 + " " + words(129)), cut_at_170);

  // The only sentence end falls at character 200, beyond the 180 limit, so there is no place to
  // cut.
  EXPECT_EQ(extract_snippet(words(199) + ". " + words(100)), nullopt);  // only end at 200

  EXPECT_EQ(extract_snippet(words(180)), words(180));  // 180 characters stay whole
  // One character over the limit, with no sentence end to cut at, drops the snippet.
  EXPECT_EQ(extract_snippet(words(181)), nullopt);
  // The end at character 180 counts when a space follows it.
  EXPECT_EQ(extract_snippet(sentence(180) + " " + words(20)), sentence(180));
  // A sentence end at 181 is already past the limit, so it cannot serve as the cut.
  EXPECT_EQ(extract_snippet(sentence(181) + " " + words(20)), nullopt);
}

// A snippet is refused when it holds a path, a file name, a link, a long hex id or a dashed hex
// run, a word of 12 or more consonants with no vowel, a backquote, "and/or", a fraction, or mostly
// digits. A slash standing alone between spaces, an abbreviation with inner dots, a short word
// made of hex letters, an 11-consonant word and letters outside ASCII all pass.
TEST(ExtractSnippet, NothingWhenItWouldNotReadAloud) {
  struct Case {
    const char* name;
    std::string in;
    Opt out;
  };
  const Case cases[] = {
      {"slash path", "Edited src/main.cpp today", nullopt},
      {"backslash path", "Look in C:\\work please", nullopt},
      {"file name", "Updated notes.txt for you", nullopt},
      {"file name in brackets", "See (README.md).", nullopt},
      {"https link", "Open https://example.org now", nullopt},
      {"www link", "Visit WWW.example.org now", nullopt},
      {"commit id", "Pushed " + repeat("a1b2c3d4", 5) + " today", nullopt},
      {"dashed hex", "Job deadbeef-1234 ran", nullopt},
      {"vowel-less identifier", "Named bcdfghjklmnp here", nullopt},
      {"backquote", "Call `run` now", nullopt},
      {"and/or", "Pick this and/or that", nullopt},
      {"fraction", "About 1/2 done here", nullopt},
      {"mostly digits", "Exit code 1: 2 3 4 5 6 7 8 9", nullopt},
      {"lone slash", "Yes / no answers", "Yes / no answers"},
      {"abbreviation", "Use it, e.g. here.", "Use it, e.g. here."},
      {"version", "Bumped to ver.1 now", "Bumped to ver.1 now"},
      {"short hex word", "A bad cafe", "A bad cafe"},
      {"eleven consonants", "Say bcdfghjklmn aloud", "Say bcdfghjklmn aloud"},
      {"non-latin letters", "\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE.",
       "\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE."},
  };
  // Each row's output is compared whole, so a passing row must come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(extract_snippet(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kavel::monitor
