/*
 * UTF-8 decoding, validation, character classes, trimming, splitting and case mapping over byte
 * strings. Everything steps through decode_at, which reads one character and reports the bytes
 * used, giving kReplacement for an ill-formed sequence. Classes and case maps are binary searches
 * over sorted unicode_tables arrays, with ASCII handled inline before any search. Returned
 * string_views point into the caller's text and live only as long as it does.
 */
#include "util/text.h"

#include <algorithm>

#include "util/unicode_tables.h"

namespace kavel::text {
namespace {

struct Decoded {
  char32_t c;
  std::size_t length;  // bytes consumed; an invalid subpart gives kReplacement
  bool valid;
};

// Decodes one character at `i`; an invalid sequence consumes its maximal invalid subpart.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t c = 0;
  // C0, C1 and F5-FF never start a valid sequence and, like a stray continuation byte, consume one
  // byte. Some leads narrow the first continuation: E0 needs A0-BF (no overlongs), ED needs 80-9F
  // (no surrogates), F0 needs 90-BF and F4 needs 80-8F (nothing past 10FFFF).
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    // Only bytes read before the bad one are consumed, so the bad byte starts afresh: E2 82 41
    // gives one replacement of length 2, then 41 reads as A.
    if (j >= s.size()) return {kReplacement, j - i, false};
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, j - i, false};
    c = (c << 6) | (b & 0x3Fu);
  }
  return {c, need + 1, true};
}

// The table must be sorted by lo and non-overlapping: upper_bound finds the first range starting
// after c, and the range before it is the only candidate.
bool in_ranges(const unicode_tables::CodeRange* table, std::size_t size, char32_t c) {
  const auto* end = table + size;
  const auto* it = std::upper_bound(table, end, c, [](char32_t v, const unicode_tables::CodeRange& r) { return v < r.lo; });
  if (it == table) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

// Entries must be sorted by code; a match names `length` scalars at `offset` in the pool, so one
// character can map to several.
const unicode_tables::CaseEntry* find_case(const unicode_tables::CaseEntry* table, std::size_t size, char32_t c) {
  const auto* end = table + size;
  const auto* it = std::lower_bound(table, end, c, [](const unicode_tables::CaseEntry& e, char32_t v) { return e.code < v; });
  return it != end && it->code == c ? it : nullptr;
}

void append_mapped(std::string& out, const unicode_tables::CaseEntry* table, std::size_t size, const char32_t* pool, char32_t c) {
  const auto* e = find_case(table, size, c);
  if (e == nullptr) {
    append_utf8(out, c);
    return;
  }
  for (std::size_t k = 0; k < e->length; ++k) append_utf8(out, pool[e->offset + k]);
}

}  // namespace

// Valid sequences are copied byte for byte and each maximal invalid subpart becomes one U+FFFD, so
// valid text comes back unchanged: 41 FF 42 gives A, EF BF BD, B.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path for ASCII runs.
    std::size_t j = i;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= bytes.size()) break;
    const Decoded d = decode_at(bytes, i);
    if (d.valid) {
      out.append(bytes.data() + i, d.length);
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// Invalid parts come out as kReplacement, so every element is a Unicode scalar.
std::u32string to_scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decode_at(utf8, i);
    out.push_back(d.c);
    i += d.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Out-of-range values and surrogates are written as U+FFFD so the output stays valid UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_scalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  // Each maximal invalid subpart counts as one character.
  for (std::size_t i = 0; i < utf8.size(); ++n) i += decode_at(utf8, i).length;
  return n;
}

std::string_view take_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  // Cuts only at character boundaries; an n beyond the count gives the whole text.
  for (std::size_t k = 0; k < n && i < utf8.size(); ++k) i += decode_at(utf8, i).length;
  return utf8.substr(0, i);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return in_ranges(unicode_tables::white_space, unicode_tables::white_space_size, c);
}
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges(unicode_tables::alphabetic, unicode_tables::alphabetic_size, c);
}
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return in_ranges(unicode_tables::numeric, unicode_tables::numeric_size, c);
}
bool is_cased(char32_t c) { return in_ranges(unicode_tables::cased, unicode_tables::cased_size, c); }
bool is_case_ignorable(char32_t c) {
  return in_ranges(unicode_tables::case_ignorable, unicode_tables::case_ignorable_size, c);
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Decoded d = decode_at(utf8, i);
    if (!is_white_space(d.c)) break;
    i += d.length;
  }
  return utf8.substr(i);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const Decoded d = decode_at(utf8, start);
    if (start + d.length != end) {
      // Not a whole character (invalid bytes): not white space.
      break;
    }
    if (!is_white_space(d.c)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

// Words are maximal runs of non-white-space; leading, trailing or repeated white space give no
// empty words: " a  b " gives a and b.
std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t word = std::string_view::npos;
  while (i < utf8.size()) {
    const Decoded d = decode_at(utf8, i);
    if (is_white_space(d.c)) {
      if (word != std::string_view::npos) out.push_back(utf8.substr(word, i - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += d.length;
  }
  if (word != std::string_view::npos) out.push_back(utf8.substr(word));
  return out;
}

// Splits on LF, dropping one CR before it, so CRLF and LF give the same lines. A trailing newline
// adds no empty last line and an empty text gives none; "a\n\nb" gives a, empty, b.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && s[end - 1] == '\r') --end;
    out.push_back(s.substr(start, end - start));
    start = nl + 1;
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  // Most texts lower-cased here are paths and command lines in plain ASCII, whose only mapping is A-Z.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(utf8);
  }
  // Decoded whole because final sigma looks at neighbours on both sides.
  const std::u32string s = to_scalars(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    if (c == 0x03A3) {
      // Final sigma: a cased letter before (case-ignorable ones skipped) and none after.
      bool before = false;
      // Example: in ΟΔΟΣ the Σ has cased Ο before and nothing after, so it becomes ς; in ΣΑ
      // nothing precedes, so σ.
      for (std::size_t j = i; j > 0; --j) {
        if (is_case_ignorable(s[j - 1])) continue;
        before = is_cased(s[j - 1]);
        break;
      }
      bool after = false;
      for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (is_case_ignorable(s[j])) continue;
        after = is_cased(s[j]);
        break;
      }
      append_utf8(out, before && !after ? char32_t{0x03C2} : char32_t{0x03C3});
      continue;
    }
    append_mapped(out, unicode_tables::lower, unicode_tables::lower_size, unicode_tables::lower_pool, c);
  }
  return out;
}

// No context rule applies here, so one character at a time suffices; a mapping can lengthen the
// text.
std::string to_upper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decode_at(utf8, i);
    i += d.length;
    if (d.c < 0x80) {
      out.push_back(static_cast<char>(d.c >= 'a' && d.c <= 'z' ? d.c - 32 : d.c));
    } else {
      append_mapped(out, unicode_tables::upper, unicode_tables::upper_size, unicode_tables::upper_pool, d.c);
    }
  }
  return out;
}

// Only A-Z change; bytes from 0x80 up are copied, so multibyte UTF-8 is never altered.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

// Folds A-Z only; non-ASCII letters must match byte for byte.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// substr clamps, so a prefix longer than s compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Matches left to right without overlap: "aa" in "aaa" is replaced once, leaving the last a. An
// empty `from` would match everywhere, so the text is returned unchanged.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace kavel::text
