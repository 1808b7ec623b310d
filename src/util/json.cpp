/*
 * Reads JSON text into nlohmann values through a depth-bounded SAX builder, offers typed look-ups
 * that give nothing for a missing or mistyped member, and writes compact JSON. parse_or_failure
 * drives nlohmann's SAX reader with BoundedTreeBuilder, which passes each event to the library's
 * own tree builder but counts open containers and stops at kMaxDepth; parse drops the reason. The
 * get_* helpers all go through member and the as_* converters, so a number outside the target type
 * is absent rather than wrapped. Writer appends to one string, with before_value placing commas
 * from a per-container stack and a flag set by key.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace kavel::json {

namespace {

// nlohmann's own tree builder, refusing the text as soon as it opens a value past kMaxDepth: the reader
// itself keeps its place without recursing, so a text of any depth is read only up to the bound.
class BoundedTreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The inner builder fills `into` as events arrive, with its exceptions switched off; failures
  // are recorded by this class instead.
  explicit BoundedTreeBuilder(Json& into) : tree_(into, /*allow_exceptions=*/false) {}

  bool null() { return tree_.null(); }
  bool boolean(bool b) { return tree_.boolean(b); }
  bool number_integer(number_integer_t n) { return tree_.number_integer(n); }
  bool number_unsigned(number_unsigned_t n) { return tree_.number_unsigned(n); }
  bool number_float(number_float_t n, const string_t& s) { return tree_.number_float(n, s); }
  bool string(string_t& s) { return tree_.string(s); }
  bool binary(binary_t& b) { return tree_.binary(b); }
  bool key(string_t& k) { return tree_.key(k); }
  // Depth is checked before the container opens, so with kMaxDepth 512 the 512th nested array is
  // read and the 513th start_array returns false, which stops the reader before that level reaches
  // the tree.
  bool start_object(std::size_t n) { return open() && tree_.start_object(n); }
  bool end_object() {
    // Only containers that passed open() get an end event, since the reader stops at the first
    // false, so depth_ never drops below zero.
    --depth_;
    return tree_.end_object();
  }
  bool start_array(std::size_t n) { return open() && tree_.start_array(n); }
  bool end_array() {
    --depth_;
    return tree_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t byte, const std::string&, const Exception& e) {
    // 406: a number the reader cannot hold (too large for a double).
    failure_ = ParseFailure{e.id == 406 ? ParseProblem::number_out_of_range : ParseProblem::invalid_text, byte};
    return false;
  }

  const std::optional<ParseFailure>& failure() const { return failure_; }

 private:
  // Records nested_too_deeply and returns false, which sax_parse takes as a stop; no position is
  // given to this callback, so the byte stays 0.
  bool open() {
    if (depth_ >= kMaxDepth) {
      failure_ = ParseFailure{ParseProblem::nested_too_deeply, 0};
      return false;
    }
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  std::size_t depth_ = 0;
  std::optional<ParseFailure> failure_;
};

}  // namespace

std::variant<Json, ParseFailure> parse_or_failure(std::string_view text) {
  Json value;
  BoundedTreeBuilder builder(value);
  // A failure is recorded whenever a callback returns false; value_or covers a false return that
  // left nothing recorded.
  if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.failure()) {
    return builder.failure().value_or(ParseFailure{});
  }
  return value;
}

std::optional<Json> parse(std::string_view text) {
  auto parsed = parse_or_failure(text);
  // Moves the tree out of the variant instead of copying it.
  if (Json* value = std::get_if<Json>(&parsed)) return std::move(*value);
  return std::nullopt;
}

const Json* member(const Json& value, std::string_view key) {
  // Checks the kind first, so null, arrays, strings and numbers all yield nullptr; the pointer
  // stays valid while `value` lives unchanged.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string_view> as_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<std::int64_t> as_int(const Json& value) {
  // The unsigned check must come first because nlohmann's is_number_integer is also true for
  // unsigned values; a non-negative literal such as 5 is stored unsigned. 9223372036854775808
  // exceeds INT64_MAX and gives nothing, and a float such as 3.0 is neither kind.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_uint(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    // A negative integer such as -1 gives nothing instead of wrapping to 18446744073709551615.
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> get_string(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m ? as_string(*m) : std::nullopt;
}

std::optional<bool> get_bool(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // Only JSON true or false count; 0, 1 or "true" give nothing.
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<std::int64_t> get_int(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m ? as_int(*m) : std::nullopt;
}

std::optional<std::uint64_t> get_uint(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m ? as_uint(*m) : std::nullopt;
}

std::optional<double> get_number(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // Integers are converted too, so a uint64 above 2^53 comes back rounded.
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

const Json* get_object(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  // A member of another kind gives nullptr just like a missing one.
  return m != nullptr && m->is_object() ? m : nullptr;
}

const Json* get_array(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string format_double(double d) {
  // NaN and infinities have no JSON form. to_chars without a format gives the shortest text that
  // reads back as d, which can be a bare integer such as 3 (made 3.0 below) or an exponent form
  // with no point.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eE") == std::string::npos) {
    s += ".0";
  } else if (s.find('.') == std::string::npos) {
    // 1e+21 -> 1.0e21, as a reader expects a fractional digit before the exponent.
    const auto e = s.find_first_of("eE");
    std::string exp = s.substr(e + 1);
    // Drops the plus so 1e+21 becomes 1.0e21; a negative exponent such as 1e-07 keeps its minus
    // and becomes 1.0e-07.
    if (!exp.empty() && exp[0] == '+') exp.erase(0, 1);
    s = s.substr(0, e) + ".0e" + exp;
  }
  return s;
}

// Called before every key and value. Right after key() no comma is wanted; otherwise each item
// after the first in the open container gets one. Example: begin_object, key a, value 1, key b
// writes {"a":1,"b" because first_.back() is false by b.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_object() {
  // Closing needs no comma, so before_value is skipped; each end_* must match an earlier begin_*
  // for pop_back to have an entry.
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_.push_back(':');
  // The key took its comma above; this flag makes the value that follows go straight after the
  // colon.
  after_key_ = true;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::value(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::value(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::value(double d) {
  before_value();
  out_ += format_double(d);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  // Appended as given, so the text must already be one JSON value for the output to stay valid.
  out_.append(json);
  return *this;
}

}  // namespace kavel::json
