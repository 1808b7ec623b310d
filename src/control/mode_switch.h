#pragma once
// Switching a session's permission mode the way its user would: one Shift+Tab at a time through the
// session's pty socket, reading the mode banner after each key, until the banner shows the mode asked
// for. The cycle passes through bypass-permissions, so the switch runs only for idle daemon-run sessions
// whose mode can be read, stops at the first surprise, and limits its keys and its time.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "control/mode_memory.h"
#include "control/session_actions.h"
#include "ipc/daemon_outcome.h"
#include "monitor/records.h"
#include "util/result.h"

namespace kavel::control {

using ModeCandidates = std::set<std::string>;  // canonical mode names, in ascending byte order

// The modes a session may be in after one more Shift+Tab from any of these.
ModeCandidates advance_mode_candidates(const ModeCandidates& modes);

// Presses the mode key once; `from` is the mode the session is expected to leave. Gives the banner seen
// after the key (none when it drew none), or a failure whose kind says whether the key may have landed.
class ModeSwitcher {
 public:
  virtual ~ModeSwitcher() = default;
  virtual ipc::DaemonResult<std::optional<PermissionMode>> press(std::optional<PermissionMode> from) = 0;
};

struct ModeMismatch {
  std::string from;   // the mode the key was sent from, or "an unknown mode"
  std::string shown;  // the mode the session then showed
};

struct ModeSwitchState {
  ModeSwitcher& switcher;
  ModeCandidates candidates;
  int presses = 0;
  int no_banner = 0;
  std::optional<ModeMismatch> mismatch;
  // A press failed in a way that says the key may have reached the session: where it is now is a guess.
  bool uncertain = false;
};

std::string mode_candidates_text(const ModeSwitchState& state);
Status press_mode_key(ModeSwitchState& state);

using SteadyClock = std::chrono::steady_clock;

struct ModeSwitchLimits {
  int most_presses = 8;
  std::chrono::milliseconds most_time{20'000};
  int most_guard_presses = 3;
  std::chrono::milliseconds most_guard_time{10'000};
};

// Everything a switch reads or drives, so that tests can script it.
struct ModeSwitchEnv {
  // The transcript tail read now; none when the transcript cannot be read.
  std::function<std::optional<monitor::TranscriptTail>(std::string_view id)> read_tail;
  std::function<bool(std::string_view id)> is_daemon_session;
  std::function<bool(std::string_view id, bool tool_in_flight)> is_idle;
  std::function<ipc::DaemonResult<std::optional<PermissionMode>>(std::string_view id)> read_screen;
  std::function<std::unique_ptr<ModeSwitcher>(std::string_view id)> switcher;
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  std::function<void(std::string_view line)> write_error_line;
  ModeMemory* memory = &mode_memory();
  ModeSwitchLimits limits{};
};

// The daemon's switcher and screen, the transcript on disk, standard error.
ModeSwitchEnv daemon_mode_switch_env(const ipc::DaemonSite& site);

// Presses more keys while bypass-permissions is possible, and says so on standard error when it still is.
void leave_bypass_guard(ModeSwitchState& state, const ModeSwitchEnv& env);

Status set_mode_blocking(std::string_view id, PermissionMode target, const ModeSwitchEnv& env);

// Sessions with a mode change under way.
SessionActions& mode_changes_running();

}  // namespace kavel::control
