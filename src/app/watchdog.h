#pragma once
// The watchdog's counting and its restart decision. A check of the notch window is good, neutral or a
// miss; three misses in a row restart the program, and a chain of restarts that never kept a window on
// screen for a minute gives up.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kavel::app {

enum class CheckOutcome { good, neutral, miss };

inline constexpr std::chrono::milliseconds kWatchdogFirstWait{300};
inline constexpr std::chrono::milliseconds kWatchdogPeriod{2000};
inline constexpr std::chrono::milliseconds kWatchdogAnswerWait{1000};
inline constexpr std::uint32_t kMissesToRestart = 3;
inline constexpr std::uint32_t kHealthyGoodChecks = 30;
inline constexpr std::uint32_t kMaxUnhealthyRestarts = 2;
inline constexpr int kRestartExitCode = 1;

inline constexpr std::string_view kGiveUpLine =
    "kavel: giving up after 3 restarts. No launch in the chain kept a notch window on screen for 60 seconds, so "
    "this process is exiting rather than starting another copy. The single-instance mutex has been released, so "
    "launching Kavel by hand gets a fresh instance.";
inline constexpr std::string_view kGiveUpCaption = "Kavel has stopped";
inline constexpr std::string_view kGiveUpText =
    "The notch window kept disappearing.\n\n"
    "Kavel restarted itself 3 times and never held a window on screen for 60 seconds, so it has stopped rather "
    "than keep restarting.\n\n"
    "This message is the last of it: closing this closes the app. Start Kavel again to try once more.";

// Counts checks. Neutral checks neither count as misses nor break a run of misses; a good check ends
// the run and counts towards a healthy run (good checks in all, not in a row).
class WatchdogTally {
 public:
  // True when this outcome completes a run of misses that must restart the program.
  bool record(CheckOutcome outcome);
  bool healthy() const { return good_checks_ >= kHealthyGoodChecks; }
  std::uint32_t good_checks() const { return good_checks_; }

 private:
  std::uint32_t good_checks_ = 0;
  std::uint32_t miss_run_ = 0;
};

struct RespawnDecision {
  bool give_up = false;
  std::uint32_t new_count = 0;  // the count the relaunched copy gets, when not giving up
  bool operator==(const RespawnDecision&) const = default;
};

// A healthy run starts the chain afresh (count 1); an unhealthy one counts on, and gives up beyond 2.
RespawnDecision decide_respawn(std::uint32_t restart_count, bool healthy);
std::string respawn_argument(std::uint32_t new_count);

// The thread body, with its effects passed in: checks every period after a first short wait, and calls
// `respawn(healthy)` at the third miss in a row. Returns only when `respawn` returns (in tests).
struct WatchdogHooks {
  std::function<CheckOutcome()> check;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(bool healthy)> respawn;
  // Called once, at the good check that makes the run healthy (optional).
  std::function<void()> became_healthy;
};
void watchdog_loop(const WatchdogHooks& hooks);

}  // namespace kavel::app
