#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavel {

using Clock = std::chrono::system_clock;
using SystemTime = Clock::time_point;

// An RFC 3339 date-time with an offset ("2025-06-01T10:00:00.123Z", "2025-06-01T12:00:00+02:00"),
// converted to UTC. A lower-case "t" or a space may stand for the "T" (RFC 3339 allows both); nothing
// for anything else (no offset, a bad field).
std::optional<SystemTime> parse_rfc3339(std::string_view text);

// The UTC form with whole seconds, "2025-06-01T10:00:00Z".
std::string format_rfc3339(SystemTime t);

// Seconds since 1970-01-01 UTC and nanoseconds into that second (0 to 999,999,999) as a clock time;
// times the clock cannot hold (its nanoseconds end in 1677 and 2262) are its first or last moment, so a
// file dated in 2300 still reads as later than now rather than as a time long past.
SystemTime saturated_system_time(std::int64_t seconds, std::int64_t nanoseconds);

// Whole seconds from `then` to `now`; 0 when `then` lies after `now`.
std::uint64_t whole_seconds_between(SystemTime then, SystemTime now);

}  // namespace kavel
