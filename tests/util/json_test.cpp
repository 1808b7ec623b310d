/*
 * Tests for the JSON reader and writer in util/json.h. parse and parse_or_failure turn a whole
 * text into a Json value, or a ParseFailure naming a problem and a byte offset. Typed getters look
 * up a member and yield nothing when it is missing or of another kind. Writer builds compact text
 * through chained calls, and format_double formats its numbers. Several tests feed written or
 * dumped text back to the reader to check that both sides agree.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "support/deep_json.h"

namespace kavel::json {
namespace {

TEST(JsonReader, WrongTypeCountsAsAbsent) {
  const Json v = *parse(R"({"s":"text","n":3,"f":3.0,"h":3.5,"neg":-1,"big":18446744073709551615,)"
                        R"("b":true,"o":{},"a":[],"z":null})");
  EXPECT_EQ(get_string(v, "s"), "text");
  // A number is no string: a mistyped member gives the same nullopt as a missing one.
  EXPECT_EQ(get_string(v, "n"), std::nullopt);
  EXPECT_EQ(get_string(v, "missing"), std::nullopt);
  EXPECT_EQ(get_bool(v, "b"), true);
  EXPECT_EQ(get_bool(v, "n"), std::nullopt);
  // Null is neither true nor false, so get_bool does not answer false for it.
  EXPECT_EQ(get_bool(v, "z"), std::nullopt);
  EXPECT_NE(get_object(v, "o"), nullptr);
  EXPECT_EQ(get_object(v, "a"), nullptr);
  EXPECT_NE(get_array(v, "a"), nullptr);
  EXPECT_EQ(get_array(v, "o"), nullptr);
  // Member look-ups on anything but an object yield nothing.
  EXPECT_EQ(member(*parse("[1]"), "0"), nullptr);
  // A top-level string has no members, even one named like its text.
  EXPECT_EQ(get_string(*parse(R"("s")"), "s"), std::nullopt);
}

TEST(JsonReader, IntegersStayApartFromFractions) {
  const Json v = *parse(R"({"n":3,"f":3.0,"h":3.5,"neg":-1,"big":18446744073709551615})");
  EXPECT_EQ(get_int(v, "n"), 3);
  // Whole in value but written with a fraction, 3.0 counts as a fraction for get_int.
  EXPECT_EQ(get_int(v, "f"), std::nullopt);
  EXPECT_EQ(get_int(v, "h"), std::nullopt);
  EXPECT_EQ(get_int(v, "neg"), -1);
  EXPECT_EQ(get_int(v, "big"), std::nullopt);  // beyond the signed range
  // 18446744073709551615 is 2^64 - 1, which only the unsigned getter can hold.
  EXPECT_EQ(get_uint(v, "big"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get_uint(v, "neg"), std::nullopt);
  EXPECT_EQ(get_uint(v, "f"), std::nullopt);
  // get_number also takes integer members, as doubles.
  EXPECT_EQ(get_number(v, "n"), 3.0);
  EXPECT_EQ(get_number(v, "h"), 3.5);
}

TEST(JsonReader, WholeTextMustBeOneValue) {
  // Whitespace, CR LF included, may surround the one value.
  EXPECT_TRUE(parse(" {\"a\":1}\r\n"));
  for (std::string_view bad : {"", "{", "{\"a\":1} x", "{} {}", "{\"a\":1,}", "\"\xFF\"", "1e400", "[1 2]"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

// Copies, comparisons and dumps of a value recurse once per level; a text nested deeper than the bound
// is refused as it is read, so no value anyone copies is ever deep enough to overflow a stack.
TEST(JsonReader, TextsNestedPastTheBoundAreRefused) {
  using kavel::testing::nested_json;
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"arrays at the bound", nested_json(kMaxDepth), true},
      {"objects at the bound", nested_json(kMaxDepth, true), true},
      {"arrays one past it", nested_json(kMaxDepth + 1), false},
      {"objects one past it", nested_json(kMaxDepth + 1, true), false},
      {"both, mixed", nested_json(kMaxDepth / 2, true, nested_json(kMaxDepth / 2 + 1)), false},
      {"200,000 levels", nested_json(200'000), false},
      {"150,000 levels of objects", nested_json(150'000, true), false},
      {"200,000 levels, never closed", std::string(200'000, '['), false},
      {"brackets inside a string are no levels", "[\"" + std::string(100'000, '[') + "\"]", true},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_or_failure(c.text);
    if (!c.read) {
      ASSERT_TRUE(std::holds_alternative<ParseFailure>(parsed)) << c.what;
      // Only the never-closed text, the one ending in '[', skips the problem check, so any reason
      // given for it passes.
      if (c.text.back() != '[') {
        EXPECT_EQ(std::get<ParseFailure>(parsed).problem, ParseProblem::nested_too_deeply) << c.what;
      }
      EXPECT_FALSE(parse(c.text).has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Json>(parsed)) << c.what;
    const Json& value = std::get<Json>(parsed);
    // Copying, comparing and dumping each recurse once per level, so a value at the bound must
    // come through all three.
    const Json copy = value;
    EXPECT_EQ(copy, value) << c.what;
    // The dump matches the input byte for byte, so the output holds no spaces.
    EXPECT_EQ(copy.dump(), c.text) << c.what;
  }
}

TEST(JsonReader, FailuresSayWhereAndWhy) {
  const auto failure = [](std::string_view text) { return std::get<ParseFailure>(parse_or_failure(text)); };
  EXPECT_EQ(failure(R"({"a":tru})").problem, ParseProblem::invalid_text);
  // The offset 9 is the text's length, one past the closing brace at 8.
  EXPECT_EQ(failure(R"({"a":tru})").byte, 9u);
  EXPECT_EQ(failure("[1e999]").problem, ParseProblem::number_out_of_range);
  EXPECT_EQ(failure("[1] 2").problem, ParseProblem::invalid_text);
  EXPECT_EQ(failure("").problem, ParseProblem::invalid_text);
}

TEST(JsonReader, MembersInAscendingByteOrder) {
  const Json v = *parse(R"({"b":1,"\u00e9":2,"a":3,"B":4,"ab":5})");
  std::string order;
  for (const auto& [name, value] : v.items()) order += name + ",";
  EXPECT_EQ(order, "B,a,ab,b,\xC3\xA9,");
}

TEST(JsonWriter, CompactInTheOrderWritten) {
  Writer w;
  // Unlike items(), the writer keeps fields in call order; an empty optional writes null, and
  // raw() inserts its text unchanged.
  w.begin_object()
      .field("z", 1)
      .field("a", "x\"y\\\n\t\x01")
      .field("none", std::optional<std::string>{})
      .field("some", std::optional<std::string>{"v"})
      .key("list")
      .begin_array()
      .value(true)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .null()
      .end_array()
      .key("raw")
      .raw("[1,2]")
      .field("u", std::uint64_t{18446744073709551615u})
      .field("i", std::int64_t{-5})
      .end_object();
  EXPECT_EQ(w.str(), R"({"z":1,"a":"x\"y\\\n\t\u0001","none":null,"some":"v","list":[true,{},[],null],"raw":[1,2],)"
                     R"("u":18446744073709551615,"i":-5})");
  EXPECT_TRUE(parse(w.str()));
}

TEST(JsonWriter, DoublesShortestWithAFractionalDigit) {
  struct Case {
    double in;
    std::string_view out;
  };
  // Whole numbers keep ".0" and 1e21 becomes "1.0e21"; infinity and NaN, which JSON cannot hold,
  // become null.
  const Case cases[] = {
      {0.0, "0.0"},   {37.0, "37.0"},     {12.5, "12.5"},
      {0.1, "0.1"},   {-0.0, "-0.0"},     {100.0, "100.0"},
      {1e21, "1.0e21"}, {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.in), c.out) << c.in;
  // Whatever the form, it reads back as the same value.
  for (double d : {1.0 / 3.0, 5e-324, 1.7976931348623157e308, 1e-7, 123456789012345680.0}) {
    const std::string s = format_double(d);
    // With a '.' in every form, a written double reads back as a fraction and never as an integer.
    EXPECT_NE(s.find('.'), std::string::npos) << s;
    EXPECT_EQ(parse(s)->get<double>(), d) << s;
  }
}

}  // namespace
}  // namespace kavel::json
