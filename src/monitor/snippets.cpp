/*
 * Reduces message text to short strings. preview_text trims the text, flattens line breaks and
 * cuts it to kPreviewChars, adding an ellipsis when it cut. extract_snippet is a pipeline:
 * gather_prose joins cleaned lines up to the first block-like line, collapse_white_space and
 * drop_dangling_colon tidy the result, and cut_at_sentence_end fits it to kSnippetChars. The
 * result is then dropped if any word looks unspeakable or too few of its characters are letters.
 * Strings are handled as UTF-8 bytes, but lengths are counted in characters through the text::
 * helpers.
 */
#include "monitor/snippets.h"

#include <vector>

#include "util/text.h"

namespace kavel::monitor {
namespace {

// Three UTF-8 bytes, which flatten_line reserves room for and preview_text appends.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// Code, tables, diffs and shell sessions are not prose; the summary ends where they begin.
bool begins_block(std::string_view raw) {
  // Indentation is tested on the raw line, because four spaces or a tab marks an indented code
  // block. The other marks are matched only after leading space is trimmed.
  if (text::starts_with(raw, "    ") || text::starts_with(raw, "\t")) return true;
  const std::string_view s = text::trim_start(raw);
  for (std::string_view mark : {"```", "~~~", "|", "@@", "+++", "---", "diff --git", "$ "}) {
    if (text::starts_with(s, mark)) return true;
  }
  return false;
}

// Markdown decoration (headings, bullets, quotes, rules, list numbers, emphasis) removed from one line.
std::string clean_line(std::string_view raw) {
  // Example: "  ## 2. **Fix** it" loses "## " to give "2. **Fix** it", then the list number to
  // give "**Fix** it", then every asterisk to give "Fix it".
  std::string_view s = text::trim(raw);
  std::size_t lead = 0;
  while (lead < s.size() && std::string_view(" #*->").find(s[lead]) != std::string_view::npos) ++lead;
  s = text::trim(s.substr(lead));
  std::size_t digits = 0;
  while (digits < s.size() && is_ascii_digit(s[digits])) ++digits;
  // Only one- or two-digit numbers followed by "." or ")" and then a space are removed. "3) item"
  // becomes "item", while "100. x" is kept whole.
  if (digits >= 1 && digits <= 2 && s.size() >= digits + 2 && (s[digits] == '.' || s[digits] == ')') &&
      s[digits + 1] == ' ') {
    s = text::trim_start(s.substr(digits + 2));
  }
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Every asterisk is removed, including any inside a word, so "a*b" becomes "ab".
    if (c != '*') out.push_back(c);
  }
  return std::string(text::trim(out));
}

std::string gather_prose(std::string_view message) {
  std::string gathered;
  for (std::string_view raw : text::split_lines(message)) {
    // Gathering stops at the first block line, and prose after that block never reaches the
    // summary.
    if (begins_block(raw)) break;
    const std::string line = clean_line(raw);
    if (line.empty()) continue;
    if (!gathered.empty()) {
      // A period is added when the previous line had no closing punctuation, so "Done" followed by
      // "Tests pass" joins as "Done. Tests pass".
      if (std::string_view(".!?,:;").find(gathered.back()) == std::string_view::npos) gathered.push_back('.');
      gathered.push_back(' ');
    }
    gathered += line;
  }
  return gathered;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Splitting on runs of white space turns tabs and repeated spaces into single spaces and drops
  // them from both ends.
  for (std::string_view word : text::split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// A summary that ends with a colon introduces something that was left out; end it at the sentence
// before instead, or drop it.
std::string drop_dangling_colon(std::string s) {
  // Example: "It works. Changes:" is cut after the last sentence mark, giving "It works.".
  // "Changes:" alone has no mark and becomes empty, which extract_snippet then rejects.
  if (s.empty() || s.back() != ':') return s;
  const std::size_t end = s.find_last_of(".!?");
  if (end == std::string::npos) return {};
  s.resize(end + 1);
  return s;
}

// Within the first kSnippetChars characters, the last sentence end followed by a space.
std::optional<std::string> cut_at_sentence_end(std::string s) {
  // Counted in characters, not bytes, so multi-byte text is not cut early.
  if (text::char_count(s) <= kSnippetChars) return s;
  // The window is the byte length of the first kSnippetChars characters. The scan goes backwards
  // from its last byte, so a mark may end exactly at the window's edge with its space just
  // outside. With no such mark the summary is dropped rather than cut mid-sentence.
  const std::size_t window = text::take_chars(s, kSnippetChars).size();
  for (std::size_t p = window; p-- > 0;) {
    if ((s[p] == '.' || s[p] == '!' || s[p] == '?') && p + 1 < s.size() && s[p + 1] == ' ') {
      s.resize(p + 1);
      return s;
    }
  }
  return std::nullopt;
}

bool looks_like_file_name(std::string_view lower) {
  // Needs exactly one dot, a stem of at least two letters, digits, hyphens or underscores, and an
  // extension of up to five letters. "readme.md" qualifies, while "v1.2" (a digit in the
  // extension) and "e.g" (a one-character stem) do not.
  const std::size_t dot = lower.find('.');
  if (dot == std::string_view::npos || lower.find('.', dot + 1) != std::string_view::npos) return false;
  const std::string_view stem = lower.substr(0, dot);
  const std::string_view ext = lower.substr(dot + 1);
  if (stem.size() < 2 || ext.size() > 5) return false;
  for (char c : stem) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  for (char c : ext) {
    if (!is_ascii_letter(c)) return false;
  }
  return true;
}

bool looks_like_identifier(std::string_view word) {
  // Hyphens and underscores are ignored, and at least eight characters must remain, all ASCII
  // letters or digits. The word then counts when it is entirely hex digits, like "a1b2c3d4", or is
  // at least twelve long with no vowel. "information" is neither.
  std::string bare;
  for (char c : word) {
    if (c != '-' && c != '_') bare.push_back(c);
  }
  if (bare.size() < 8) return false;
  bool all_hex = true;
  bool has_vowel = false;
  for (char c : bare) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
    all_hex = all_hex && text::is_ascii_hex_digit(c);
    has_vowel = has_vowel || std::string_view("aeiouAEIOU").find(c) != std::string_view::npos;
  }
  return all_hex || (bare.size() >= 12 && !has_vowel);
}

// Words that would make no sense read aloud: code, links, paths, file names, hashes.
bool is_unspeakable(std::string_view word) {
  // A slash counts only next to some alphanumeric character, so "and/or" is unspeakable but a lone
  // "/" is not.
  if (contains(word, '`')) return true;
  const std::string ascii = text::ascii_lower(word);
  if (text::starts_with(ascii, "http://") || text::starts_with(ascii, "https://") || text::starts_with(ascii, "www.")) {
    return true;
  }
  if (contains(word, '\\')) return true;
  if (contains(word, '/')) {
    for (char32_t c : text::to_scalars(word)) {
      if (text::is_alphanumeric(c)) return true;
    }
  }
  if (looks_like_file_name(text::to_lower(word))) return true;
  return looks_like_identifier(word);
}

bool mostly_letters(std::string_view s) {
  // White space is left out of the count, and letters must make up at least two thirds of the
  // rest. Example: "Done, 3 tests." has 12 shown characters, 9 of them letters; 27 ≥ 24, so it
  // passes.
  std::size_t shown = 0;
  std::size_t letters = 0;
  for (char32_t c : text::to_scalars(s)) {
    if (text::is_white_space(c)) continue;
    ++shown;
    if (text::is_alphabetic(c)) ++letters;
  }
  return 3 * letters >= 2 * shown;
}

}  // namespace

std::string flatten_line(std::string_view text, std::size_t max_chars) {
  // Trimmed first, then cut by characters. The reserve leaves room for the ellipsis that
  // preview_text may append.
  const std::string_view kept = text::take_chars(text::trim(text), max_chars);
  std::string out;
  out.reserve(kept.size() + kEllipsis.size());
  for (char c : kept) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  return out;
}

std::optional<std::string> preview_text(std::string_view text) {
  const std::string_view s = text::trim(text);
  if (s.empty() || s.front() == '{' || s.front() == '<') return std::nullopt;
  std::string out = flatten_line(s, kPreviewChars);
  // flatten_line swaps single bytes one for one, so a shorter byte length than the trimmed text
  // means characters were cut off.
  if (out.size() < s.size()) out += kEllipsis;
  return out;
}

std::string_view trim_word_punctuation(std::string_view word) {
  constexpr std::string_view kPunctuation = "\"'(),.:;";
  const std::size_t first = word.find_first_not_of(kPunctuation);
  // A word made only of punctuation becomes empty, and extract_snippet skips empty words.
  if (first == std::string_view::npos) return {};
  const std::size_t last = word.find_last_not_of(kPunctuation);
  return word.substr(first, last - first + 1);
}

std::optional<std::string> extract_snippet(std::string_view message) {
  // The colon is checked after white space is collapsed, so trailing spaces cannot hide it.
  std::string s = drop_dangling_colon(collapse_white_space(gather_prose(message)));
  s = std::string(text::trim(s));
  if (s.empty()) return std::nullopt;
  std::optional<std::string> cut = cut_at_sentence_end(std::move(s));
  if (!cut) return std::nullopt;
  // Words are judged without surrounding punctuation, so "file.txt," is tested as "file.txt". One
  // unspeakable word drops the whole snippet.
  for (std::string_view raw : text::split_white_space(*cut)) {
    const std::string_view word = trim_word_punctuation(raw);
    if (!word.empty() && is_unspeakable(word)) return std::nullopt;
  }
  if (!mostly_letters(*cut)) return std::nullopt;
  return cut;
}

}  // namespace kavel::monitor
