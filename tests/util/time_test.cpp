/*
 * Tests what parse_rfc3339 accepts and rejects, and how it handles dates beyond the clock's range.
 * format_rfc3339 is tested on its own and in a round trip, and whole_seconds_between for
 * truncation and clamping at zero. Expected times come from the utc helper, so each parsed string
 * is compared with a calendar value built without any parsing.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace kavel {
namespace {

using namespace std::chrono;

SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  // time_point_cast turns the sys_days sum, whose unit is seconds, into Clock::duration, so it
  // compares equal with parsed SystemTime values.
  return time_point_cast<Clock::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}

TEST(ParseRfc3339, ReadsOffsetsAndFractions) {
  const SystemTime ten = utc(2025, 6, 1, 10, 0, 0);
  struct Case {
    std::string_view in;
    SystemTime out;
  };
  // Offsets are subtracted to reach UTC, so 12:00+02:00 and 04:30-05:30 both give 10:00Z; a leap
  // second written as :60 folds to :59.
  const Case cases[] = {
      {"2025-06-01T10:00:00Z", ten},
      {"2025-06-01t10:00:00z", ten},
      {"2025-06-01 10:00:00Z", ten},
      {"2025-06-01T12:00:00+02:00", ten},
      {"2025-06-01T04:30:00-05:30", ten},
      {"2025-06-01T10:00:00.123Z", ten + milliseconds{123}},
      {"2025-06-01T10:00:00.5+00:00", ten + milliseconds{500}},
      {"2025-06-01T10:00:00.000000001Z", ten + duration_cast<Clock::duration>(nanoseconds{1})},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", utc(2016, 12, 31, 23, 59, 59)},  // a leap second
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.in), c.out) << c.in;
}

TEST(ParseRfc3339, RejectsAnythingElse) {
  for (std::string_view bad : {
           "", "2025-06-01", "2025-06-01 10:00:00", "2025-06-01T10:00:00", "2025-06-01T10:00Z",
           "2025-06-01T10:00:00.Z", "2025-06-01T10:00:00+0200", "2025-06-01T10:00:00+02", "2025-06-01T10:00:00Zjunk",
           "2025-13-01T10:00:00Z", "2025-02-29T10:00:00Z", "2025-06-31T10:00:00Z", "2025-06-01T24:00:00Z",
           "2025-06-01T10:60:00Z", "2025-06-01T10:00:61Z", "2025-06-01T10:00:00+24:00", "2025/06/01T10:00:00Z",
           "2025-06-01X10:00:00Z", "20a5-06-01T10:00:00Z",
       }) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
}

TEST(ParseRfc3339, FarDatesAreNeverWrapped) {
  // Valid text, but possibly beyond what the clock holds: either no time or the very time written.
  for (std::string_view far : {"6370-06-01T10:00:05.123+02:00", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z"}) {
    const auto t = parse_rfc3339(far);
    // Only a parsed time is checked, and only its first ten characters (the date), because
    // formatting writes Z in place of +02:00 and drops the fraction.
    if (t) {
      EXPECT_EQ(format_rfc3339(*t).substr(0, 10), far.substr(0, 10)) << far;
    }
  }
}

TEST(FormatRfc3339, WholeSecondsInUtc) {
  // The 999 ms are cut off, not rounded up to the next second.
  EXPECT_EQ(format_rfc3339(utc(2025, 6, 1, 10, 0, 0) + milliseconds{999}), "2025-06-01T10:00:00Z");
  EXPECT_EQ(parse_rfc3339(format_rfc3339(utc(1999, 12, 31, 23, 59, 58))), utc(1999, 12, 31, 23, 59, 58));
}

TEST(WholeSecondsBetween, NeverNegative) {
  const SystemTime t = utc(2025, 6, 1, 10, 0, 0);
  EXPECT_EQ(whole_seconds_between(t, t + milliseconds{2999}), 2u);
  EXPECT_EQ(whole_seconds_between(t + seconds{5}, t), 0u);  // clock skew: the time lies ahead
  EXPECT_EQ(whole_seconds_between(t, t), 0u);
  EXPECT_EQ(whole_seconds_between(t - milliseconds{1}, t), 0u);
  // From 1001 ms before to 2 ms after is 1003 ms, which truncates to 1.
  EXPECT_EQ(whole_seconds_between(t - milliseconds{1001}, t + milliseconds{2}), 1u);
  // Far apart: the difference does not fit the clock's unit, the whole seconds do.
  EXPECT_GT(whole_seconds_between(SystemTime::min(), SystemTime::max()), 18'000'000'000u);
}

}  // namespace
}  // namespace kavel
