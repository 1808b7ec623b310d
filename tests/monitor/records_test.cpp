#include "monitor/records.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

using namespace std::chrono;

TEST(IsRecent, LiveAndActiveWithinThirtyWholeSeconds) {
  const SystemTime now = *parse_rfc3339("2025-06-01T10:00:30Z");
  struct Case {
    SystemTime activity;
    bool live;
    bool recent;
  };
  const Case cases[] = {
      {now - milliseconds{29'999}, true, true},
      {now - seconds{30}, true, false},
      {now + seconds{100}, true, true},          // clock skew: ahead of now
      {now - seconds{5}, false, false},          // not live
      {SystemTime::min() + seconds{1}, true, false},  // far past: no overflow into "recent"
  };
  for (const auto& c : cases) {
    SessionInfo s;
    s.live = c.live;
    s.last_event = c.activity;
    EXPECT_EQ(is_recent(s, now), c.recent) << format_rfc3339(c.activity);
  }
}

}  // namespace
}  // namespace kavel::monitor
