#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavel::json {
namespace {

TEST(JsonReader, WrongTypeCountsAsAbsent) {
  const Json v = *parse(R"({"s":"text","n":3,"f":3.0,"h":3.5,"neg":-1,"big":18446744073709551615,)"
                        R"("b":true,"o":{},"a":[],"z":null})");
  EXPECT_EQ(get_string(v, "s"), "text");
  EXPECT_EQ(get_string(v, "n"), std::nullopt);
  EXPECT_EQ(get_string(v, "missing"), std::nullopt);
  EXPECT_EQ(get_bool(v, "b"), true);
  EXPECT_EQ(get_bool(v, "n"), std::nullopt);
  EXPECT_EQ(get_bool(v, "z"), std::nullopt);
  EXPECT_NE(get_object(v, "o"), nullptr);
  EXPECT_EQ(get_object(v, "a"), nullptr);
  EXPECT_NE(get_array(v, "a"), nullptr);
  EXPECT_EQ(get_array(v, "o"), nullptr);
  // Member look-ups on anything but an object yield nothing.
  EXPECT_EQ(member(*parse("[1]"), "0"), nullptr);
  EXPECT_EQ(get_string(*parse(R"("s")"), "s"), std::nullopt);
}

TEST(JsonReader, IntegersStayApartFromFractions) {
  const Json v = *parse(R"({"n":3,"f":3.0,"h":3.5,"neg":-1,"big":18446744073709551615})");
  EXPECT_EQ(get_int(v, "n"), 3);
  EXPECT_EQ(get_int(v, "f"), std::nullopt);
  EXPECT_EQ(get_int(v, "h"), std::nullopt);
  EXPECT_EQ(get_int(v, "neg"), -1);
  EXPECT_EQ(get_int(v, "big"), std::nullopt);  // beyond the signed range
  EXPECT_EQ(get_uint(v, "big"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get_uint(v, "neg"), std::nullopt);
  EXPECT_EQ(get_uint(v, "f"), std::nullopt);
  EXPECT_EQ(get_number(v, "n"), 3.0);
  EXPECT_EQ(get_number(v, "h"), 3.5);
}

TEST(JsonReader, WholeTextMustBeOneValue) {
  EXPECT_TRUE(parse(" {\"a\":1}\r\n"));
  for (std::string_view bad : {"", "{", "{\"a\":1} x", "{} {}", "{\"a\":1,}", "\"\xFF\"", "1e400", "[1 2]"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

TEST(JsonReader, MembersInAscendingByteOrder) {
  const Json v = *parse(R"({"b":1,"\u00e9":2,"a":3,"B":4,"ab":5})");
  std::string order;
  for (const auto& [name, value] : v.items()) order += name + ",";
  EXPECT_EQ(order, "B,a,ab,b,\xC3\xA9,");
}

TEST(JsonWriter, CompactInTheOrderWritten) {
  Writer w;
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
    EXPECT_NE(s.find('.'), std::string::npos) << s;
    EXPECT_EQ(parse(s)->get<double>(), d) << s;
  }
}

}  // namespace
}  // namespace kavel::json
