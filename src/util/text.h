#pragma once
// Text helpers. Every text in the system is UTF-8; a "character" is a Unicode scalar value and a
// cut never splits one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD; the result is valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Conversions between (valid) UTF-8 and scalar values; invalid input is decoded lossily.
std::u32string to_scalars(std::string_view utf8);
std::string from_scalars(std::u32string_view scalars);
void append_utf8(std::string& out, char32_t c);

// Number of characters of a UTF-8 text.
std::size_t char_count(std::string_view utf8);
// The first `n` characters of a UTF-8 text (the whole text when it is shorter).
std::string_view take_chars(std::string_view utf8, std::size_t n);

// Unicode properties.
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);  // general categories Nd, Nl, No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
// The control characters (general category Cc): C0, DEL and C1. A terminal acts on them instead of
// showing them.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// White space (Unicode White_Space) removed at both ends, or at one.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Pieces between runs of white space, without empty pieces.
std::vector<std::string_view> split_white_space(std::string_view utf8);
// Lines at "\n", each without its "\n" and a "\r" just before it; a text that ends with "\n" has no
// empty line after it, and a last line without "\n" counts (a lone "\r" stays in its line).
std::vector<std::string_view> split_lines(std::string_view s);

// Full Unicode case mappings; lower-casing applies the final-sigma rule, no language rules.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Only A-Z / a-z change.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
inline bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// Every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace kavel::text
