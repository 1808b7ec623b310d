/*
 * Parses and prints RFC 3339 date-times on the system clock, turns epoch seconds and nanoseconds
 * into clock times clamped to the clock's range, and counts whole seconds between two clock times.
 * Parsing reads fixed-width digit fields through one helper, checks each separator and field
 * range, and applies the offset to get UTC. It then refuses any result the clock cannot hold. The
 * functions share no state and can be called in any order.
 */
#include "util/time.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace kavel {
namespace {

// Reads exactly n ASCII digits starting at pos, and returns false when they run past the end or
// one is not a digit, leaving out untouched; with n at most 4 here the value stays under 10,000.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size check comes before the first direct index: 19 characters of date and time plus at
  // least one for the offset.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Each fraction digit counts a tenth of the one before: ".123" gives 100,000,000 + 20,000,000
    // + 3,000,000 = 123,000,000 ns; after nine digits scale is 0, so further digits are read but
    // add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    // The offset must be exactly +HH:MM or -HH:MM; the pos + 3 check keeps s[pos + 3] in range.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 120, which is subtracted below, so 12:00:00+02:00 becomes 10:00:00 UTC.
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // A leap second (:60) is read as the last second of its minute.
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month lacks, such as April 31 or February 29 of a common year.
  if (!ymd.ok()) return std::nullopt;
  if (second == 60) second = 59;
  const sys_seconds t = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
  // Years 0 to 9999 are valid text, but the clock spans only a few centuries around 1970; a time it
  // cannot hold is no time rather than a wrapped one.
  if (t <= time_point_cast<seconds>(SystemTime::min()) || t >= time_point_cast<seconds>(SystemTime::max())) {
    return std::nullopt;
  }
  return time_point_cast<Clock::duration>(t) + duration_cast<Clock::duration>(nanoseconds{nanos});
}

std::string format_rfc3339(SystemTime t) {
  using namespace std::chrono;
  // floor, not a cast, so a time before 1970 falls in its own second and day: half a second before
  // the epoch prints as 1969-12-31T23:59:59Z.
  const auto secs = floor<seconds>(t);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

SystemTime saturated_system_time(std::int64_t seconds, std::int64_t nanoseconds) {
  using namespace std::chrono;
  constexpr auto kFirst = duration_cast<std::chrono::seconds>(SystemTime::min().time_since_epoch()).count();
  constexpr auto kLast = duration_cast<std::chrono::seconds>(SystemTime::max().time_since_epoch()).count();
  // One second inside the ends, so that the nanoseconds of the second can never carry past them.
  if (seconds <= kFirst) return SystemTime::min();
  if (seconds >= kLast) return SystemTime::max();
  return SystemTime(duration_cast<Clock::duration>(std::chrono::seconds{seconds}) +
                    duration_cast<Clock::duration>(std::chrono::nanoseconds{nanoseconds}));
}

std::uint64_t whole_seconds_between(SystemTime then, SystemTime now) {
  using namespace std::chrono;
  if (then >= now) return 0;
  // Whole seconds and their remainders apart: the difference of two far-apart clock times may not
  // fit the clock's own fine unit.
  constexpr auto kTicksPerSecond = Clock::duration(seconds{1}).count();
  // Floor division into whole seconds and a remainder in [0, one second): a time a quarter second
  // before the epoch splits into -1 and three quarters of a second.
  const auto split = [](SystemTime t) {
    auto whole = t.time_since_epoch().count() / kTicksPerSecond;
    auto rest = t.time_since_epoch().count() % kTicksPerSecond;
    if (rest < 0) {
      --whole;
      rest += kTicksPerSecond;
    }
    return std::pair{whole, rest};
  };
  const auto [then_s, then_rest] = split(then);
  const auto [now_s, now_rest] = split(now);
  // then < now makes now_s >= then_s; one second is taken back when now lies earlier within its
  // second: 1.8 s to 3.2 s gives 3 - 1 = 2, then 1.
  auto whole = static_cast<std::uint64_t>(now_s - then_s);
  if (now_rest < then_rest) --whole;
  return whole;
}

}  // namespace kavel
