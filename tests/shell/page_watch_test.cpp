#include "shell/page_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavel::shell {
namespace {

using namespace std::chrono_literals;

const PageClock::time_point t0{};

// What the page is given, in order, when events come while it runs one; each step either offers an event
// ("state 2") or has the page take what it was given last ("taken").
TEST(EventOutbox, APageStillRunningOneEventIsGivenOnlyTheNewestOfEachNameAfterIt) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> given;
  };
  const Case cases[] = {
      {"one at a time", {"state 1", "taken", "state 2", "taken"}, {"state 1", "state 2"}},
      {"states coalesce", {"state 1", "state 2", "state 3", "state 4", "taken", "taken"}, {"state 1", "state 4"}},
      {"names apart",
       {"state 1", "state 2", "foreground a", "state 3", "foreground b", "taken", "taken", "taken"},
       {"state 1", "state 3", "foreground b"}},
      {"the newest goes last", {"state 1", "state 2", "foreground a", "state 3", "taken", "taken", "taken"},
       {"state 1", "foreground a", "state 3"}},
  };
  for (const Case& c : cases) {
    EventOutbox box;
    std::vector<std::string> given;
    std::uint64_t last = 0;
    for (const std::string& step : c.steps) {
      std::optional<EventOutbox::Outgoing> out;
      if (step == "taken") {
        out = box.taken(last, t0);
      } else {
        const auto space = step.find(' ');
        out = box.offer(step.substr(0, space), step, t0);
      }
      if (out) {
        given.push_back(out->script);
        last = out->seq;
      }
    }
    EXPECT_EQ(given, c.given) << c.name;
    EXPECT_EQ(box.waiting(), 0u) << c.name;
  }
}

TEST(EventOutbox, AnAnswerFromAReplacedDocumentChangesNothing) {
  EventOutbox box;
  const auto first = box.offer("state", "s1", t0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(box.offer("state", "s2", t0));
  // The page is reloaded: the waiting snapshot goes to the new document at once.
  const auto again = box.restart(t0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->script, "s2");
  EXPECT_FALSE(box.taken(first->seq, t0)) << "the old document's answer";
  EXPECT_FALSE(box.offer("state", "s3", t0)) << "s2 is still with the page";
  const auto next = box.taken(again->seq, t0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->script, "s3");
}

TEST(EventOutbox, APageIsStalledOnlyWhileItHoldsAnEventPastTheLimit) {
  EventOutbox box;
  EXPECT_FALSE(box.stalled(t0 + 1h, 20s, 60s)) << "given nothing";
  const auto out = box.offer("state", "s1", t0);
  EXPECT_FALSE(box.stalled(t0 + 19s, 20s, 60s));
  EXPECT_TRUE(box.stalled(t0 + 20s, 20s, 60s));
  (void)box.offer("state", "s2", t0 + 25s);
  const auto next = box.taken(out->seq, t0 + 30s);
  EXPECT_FALSE(box.stalled(t0 + 45s, 20s, 60s)) << "s2 was given at 30 s";
  EXPECT_TRUE(box.stalled(t0 + 50s, 20s, 60s));
  (void)box.taken(next->seq, t0 + 51s);
  EXPECT_FALSE(box.stalled(t0 + 2h, 20s, 60s));
}

// A hung page is reloaded: its new document takes a moment to come, longer on a busy machine. Until it is
// there nothing is given to it and its loading is no hang; a reload that brings no document at all is one.
TEST(EventOutbox, AReloadingPageIsGivenNothingAndIsNotHungUntilItsLoadTakesTooLong) {
  EventOutbox box;
  const auto hung = box.offer("state", "s1", t0);
  ASSERT_TRUE(hung);
  ASSERT_TRUE(box.stalled(t0 + 20s, 20s, 60s));
  box.reloading(t0 + 20s);
  EXPECT_FALSE(box.offer("state", "s2", t0 + 21s)) << "no document to take it yet";
  EXPECT_FALSE(box.stalled(t0 + 50s, 20s, 60s)) << "still loading, well within the load limit";
  EXPECT_TRUE(box.stalled(t0 + 80s, 20s, 60s)) << "a load that brought no document";
  const auto fresh = box.restart(t0 + 50s);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->script, "s2");
  EXPECT_FALSE(box.stalled(t0 + 69s, 20s, 60s));
  EXPECT_TRUE(box.stalled(t0 + 70s, 20s, 60s)) << "the new document is held to the answer limit";
}

TEST(FailureCount, GivesUpAtTheThirdFailureWithinAMinute) {
  const PageRecovery rules;  // 3 within 60 s
  FailureCount count(rules);
  EXPECT_FALSE(count.record(t0));
  EXPECT_FALSE(count.record(t0 + 30s));
  EXPECT_FALSE(count.record(t0 + 61s)) << "the first has left the minute";
  EXPECT_TRUE(count.record(t0 + 62s));
  EXPECT_FALSE(count.record(t0 + 63s)) << "counting starts afresh";
  FailureCount spread(rules);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(spread.record(t0 + i * 31s)) << i;
}

}  // namespace
}  // namespace kavel::shell
