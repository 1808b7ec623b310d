#pragma once
// Tables generated at build time from the Unicode Character Database (tools/gen_unicode_tables.py).

#include <cstddef>
#include <cstdint>

namespace kavel::unicode_tables {

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

// One full case mapping: `length` code points starting at `offset` in the map's pool.
struct CaseEntry {
  char32_t code;
  std::uint16_t offset;
  std::uint8_t length;
};

extern const CodeRange white_space[];
extern const std::size_t white_space_size;
extern const CodeRange alphabetic[];
extern const std::size_t alphabetic_size;
extern const CodeRange numeric[];
extern const std::size_t numeric_size;
extern const CodeRange cased[];
extern const std::size_t cased_size;
extern const CodeRange case_ignorable[];
extern const std::size_t case_ignorable_size;

extern const CaseEntry lower[];
extern const std::size_t lower_size;
extern const char32_t lower_pool[];
extern const CaseEntry upper[];
extern const std::size_t upper_size;
extern const char32_t upper_pool[];

}  // namespace kavel::unicode_tables
