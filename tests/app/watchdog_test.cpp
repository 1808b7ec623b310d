/*
 * Tests the watchdog in three layers: WatchdogTally, which turns a stream of check outcomes into a
 * restart request and a healthy flag; decide_respawn, which turns a respawn count and that flag
 * into the next decision; and watchdog_loop, which drives checks, sleeps and respawns through
 * WatchdogHooks. The loop tests script each hook with lambdas, so the order of sleeps, checks and
 * callbacks can be counted exactly. restart_at feeds a whole sequence into one fresh tally and
 * returns the index of the first check whose record call returns true.
 */
#include "app/watchdog.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavel::app {
namespace {

using O = CheckOutcome;

// Index of the check that asks for a restart, or -1.
int restart_at(const std::vector<O>& outcomes) {
  // One tally for the whole sequence, so runs of misses and counts of good checks carry across
  // calls.
  WatchdogTally tally;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // The first true wins; later outcomes are never recorded, so a sequence can end in anything
    // after its restart point.
    if (tally.record(outcomes[i])) return static_cast<int>(i);
  }
  return -1;
}

TEST(WatchdogTally, ThreeMissesInARowNeutralChecksInBetween) {
  EXPECT_EQ(restart_at({O::miss, O::miss, O::miss}), 2);
  // Neutral checks neither add to nor break a run of misses: the misses at 0, 2 and 4 still make
  // three in a row, so the restart comes at index 4.
  EXPECT_EQ(restart_at({O::miss, O::neutral, O::miss, O::neutral, O::miss}), 4);
  // A good check breaks the run: two misses, a good, then two more misses never reach three.
  EXPECT_EQ(restart_at({O::miss, O::miss, O::good, O::miss, O::miss}), -1);
  EXPECT_EQ(restart_at(std::vector<O>(50, O::neutral)), -1);  // after quit every check is neutral
}

// Each good check is followed by a miss, so misses never reach three in a row, and 29 good checks
// are not yet enough to be healthy.
TEST(WatchdogTally, GoodChecksCountInAllNotInARow) {
  WatchdogTally tally;
  for (int i = 0; i < 29; ++i) {
    tally.record(O::good);
    tally.record(O::miss);
  }
  EXPECT_FALSE(tally.healthy());
  // The 30th good check, with misses still in between, makes the run healthy: good checks are
  // counted in total, not consecutively.
  tally.record(O::good);
  EXPECT_TRUE(tally.healthy());
}

TEST(DecideRespawn, HealthyRunsStartAfreshUnhealthyChainsGiveUpAfterThree) {
  struct Case {
    std::uint32_t count;
    bool healthy;
    RespawnDecision decision;
  };
  // Each case is {count, healthy, expected decision}. Unhealthy counts 0 and 2 step to 1 and 3,
  // and count 3 flips the first field and resets the count to 0. A healthy run gives {false, 1}
  // whatever the count, even 3 or 5.
  const Case cases[] = {
      {0, false, {false, 1}}, {2, false, {false, 3}}, {3, false, {true, 0}},
      {5, true, {false, 1}},  {3, true, {false, 1}},
  };
  // The count is streamed into the failure message so a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(decide_respawn(c.count, c.healthy), c.decision) << c.count;
  // The count is written into the respawn argument as a plain decimal.
  EXPECT_EQ(respawn_argument(3), "--respawn=3");
}

TEST(WatchdogLoop, WaitsFirstThenChecksEveryPeriodUntilThirdMiss) {
  // The third miss is at index 4, and the neutral check between the misses does not reset the run.
  // Five checks are taken, and the trailing good is never read.
  std::vector<O> script = {O::good, O::miss, O::neutral, O::miss, O::miss, O::good};
  std::size_t next = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  int respawns = 0;
  bool healthy_seen = true;
  // Hooks in order: the check, the sleep, the respawn with the healthy flag, and a healthy
  // notification that this test leaves null.
  WatchdogHooks hooks{[&] { return script.at(next++); }, [&](std::chrono::milliseconds d) { sleeps.push_back(d); },
                      [&](bool healthy) {
                        ++respawns;
                        healthy_seen = healthy;
                      },
                      nullptr};
  watchdog_loop(hooks);
  EXPECT_EQ(respawns, 1);
  EXPECT_FALSE(healthy_seen);
  // next counts the checks taken: five, ending at the miss that asks for a restart.
  EXPECT_EQ(next, 5u);
  // One sleep comes before each check, so five checks mean five sleeps. The first sleep is the
  // initial wait and the later ones are the period.
  ASSERT_EQ(sleeps.size(), 5u);
  EXPECT_EQ(sleeps[0], kWatchdogFirstWait);
  EXPECT_EQ(sleeps[1], kWatchdogPeriod);
}

// The restart paths off the watchdog's thread learn of a healthy run once, at the good check that makes it.
TEST(WatchdogLoop, SaysOnceWhenTheRunBecomesHealthy) {
  std::vector<O> script;
  // kHealthyGoodChecks good checks, each followed by a miss. The first good check to reach the
  // count is at index 2k-2, so next is 2k-1 when the healthy hook runs.
  for (std::uint32_t i = 0; i < kHealthyGoodChecks; ++i) script.insert(script.end(), {O::good, O::miss});
  // Two more good checks after the run is healthy must not raise the hook again, and the three
  // misses at the end end the loop.
  script.insert(script.end(), {O::good, O::good, O::miss, O::miss, O::miss});
  std::size_t next = 0;
  std::vector<std::size_t> healthy_at;
  bool respawned_healthy = false;
  watchdog_loop(WatchdogHooks{[&] { return script.at(next++); }, [](std::chrono::milliseconds) {},
                              [&](bool healthy) { respawned_healthy = healthy; },
                              [&] { healthy_at.push_back(next); }});
  // Exactly one notification, so good checks after the run turned healthy stay silent.
  EXPECT_EQ(healthy_at, std::vector<std::size_t>{2 * kHealthyGoodChecks - 1}) << "at the 30th good check";
  // The respawn hears that the run was healthy, even though it ended on three misses.
  EXPECT_TRUE(respawned_healthy);
  EXPECT_EQ(next, script.size());
}

}  // namespace
}  // namespace kavel::app
