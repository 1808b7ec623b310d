/*
 * Carries out the watchdog's counting, its restart decision and its thread body: watchdog_loop
 * feeds each check to a WatchdogTally and, once the tally reports a finished run of misses, passes
 * the tally's health to respawn and stops.
 */
#include "app/watchdog.h"

namespace kavel::app {

bool WatchdogTally::record(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::good:
      if (good_checks_ != UINT32_MAX) ++good_checks_;
      miss_run_ = 0;
      return false;
    case CheckOutcome::neutral: return false;
    case CheckOutcome::miss:
      // The third miss returns true without being counted, so miss_run_ never goes above two.
      if (miss_run_ + 1 >= kMissesToRestart) return true;
      ++miss_run_;
      return false;
  }
  return false;
}

RespawnDecision decide_respawn(std::uint32_t restart_count, bool healthy) {
  const std::uint32_t base = healthy ? 0 : restart_count;
  // For example, count 2 relaunches with 3, count 3 gives up, and a healthy run always relaunches
  // with 1.
  if (base > kMaxUnhealthyRestarts) return RespawnDecision{true, 0};
  return RespawnDecision{false, base + 1};
}

std::string respawn_argument(std::uint32_t new_count) { return "--respawn=" + std::to_string(new_count); }

void watchdog_loop(const WatchdogHooks& hooks) {
  WatchdogTally tally;
  hooks.sleep(kWatchdogFirstWait);
  while (true) {
    const bool was_healthy = tally.healthy();
    if (tally.record(hooks.check())) {
      hooks.respawn(tally.healthy());
      return;
    }
    // Fires only on the check that moves the tally from unhealthy to healthy, so it runs at most
    // once.
    if (!was_healthy && tally.healthy() && hooks.became_healthy) hooks.became_healthy();
    hooks.sleep(kWatchdogPeriod);
  }
}

}  // namespace kavel::app
