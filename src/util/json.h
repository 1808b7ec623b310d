#pragma once
// Reading JSON from outside files: a value of the wrong type counts as absent, integers stay apart
// from fractions, and objects keep their members in ascending byte order of their names.
// Writing JSON for the page: records are written field by field, so keys come out in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavel::json {

using Json = nlohmann::json;

// The deepest nesting a JSON text may have to be read at all. Copying, comparing and writing a value
// recurse once per level, so a text nested hundreds of thousands of levels (a hostile file, a faulty
// page) would overflow the stack of whoever copies it. Nothing the agents or the page write comes near:
// their records nest a handful of levels, and Codex's own reader (serde_json) refuses anything past 128.
// At 512 levels a copy, comparison or dump needs well under 1 MiB of stack even in sanitizer builds
// (some 2 KiB a level there, a few hundred bytes in optimised ones), which every thread here has.
inline constexpr std::size_t kMaxDepth = 512;

// Why a text was not read.
enum class ParseProblem { invalid_text, number_out_of_range, nested_too_deeply };
struct ParseFailure {
  ParseProblem problem = ParseProblem::invalid_text;
  std::size_t byte = 0;  // where the reader stopped
};

// Parses one JSON text (the whole text must be one value, nested at most kMaxDepth levels); nothing, or
// why not, when it is not such a text.
std::optional<Json> parse(std::string_view text);
std::variant<Json, ParseFailure> parse_or_failure(std::string_view text);

// Member look-ups; anything that is not an object yields nothing.
const Json* member(const Json& value, std::string_view key);
std::optional<std::string_view> get_string(const Json& value, std::string_view key);
std::optional<bool> get_bool(const Json& value, std::string_view key);
// Whole numbers only: a fraction such as 3.0 or 3.5 counts as absent.
std::optional<std::int64_t> get_int(const Json& value, std::string_view key);
std::optional<std::uint64_t> get_uint(const Json& value, std::string_view key);
// Any number, integer or fraction.
std::optional<double> get_number(const Json& value, std::string_view key);
const Json* get_object(const Json& value, std::string_view key);
const Json* get_array(const Json& value, std::string_view key);

// The same for a value itself.
std::optional<std::string_view> as_string(const Json& value);
std::optional<std::int64_t> as_int(const Json& value);
std::optional<std::uint64_t> as_uint(const Json& value);

// Compact JSON writer. The caller writes keys and values in order; commas are placed for it.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool b);
  Writer& value(std::int64_t n);
  Writer& value(std::uint64_t n);
  Writer& value(int n) { return value(static_cast<std::int64_t>(n)); }
  Writer& value(unsigned n) { return value(static_cast<std::uint64_t>(n)); }
  // Shortest form that reads back as the same value, with at least one fractional digit; not finite: null.
  Writer& value(double d);
  Writer& null();
  template <class T>
  Writer& value(const std::optional<T>& v) {
    if (v) return value(*v);
    return null();
  }
  Writer& field(std::string_view name, const auto& v) { return key(name).value(v); }
  // Inserts an already serialised JSON value.
  Writer& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // one entry per open container: nothing written in it yet
  bool after_key_ = false;
};

// A JSON string literal with the standard escapes (quotes, backslash, control characters).
void append_quoted(std::string& out, std::string_view text);
std::string format_double(double d);

}  // namespace kavel::json
