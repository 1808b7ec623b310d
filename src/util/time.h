#pragma once

#include <chrono>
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

// Whole seconds from `then` to `now`; 0 when `then` lies after `now`.
std::uint64_t whole_seconds_between(SystemTime then, SystemTime now);

}  // namespace kavel
