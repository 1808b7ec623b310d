#pragma once
// Which permission modes a row offers, and the note it shows when it offers none. A mode key is only
// safe for an idle session that Claude Code's daemon runs and whose mode is known; every other row
// says why not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/permission_mode.h"

namespace kavel::monitor {

// The modes this program has just seen on a session's screen or switched it to (agent control keeps
// them). The transcript lags behind a switch, so a row shows what this gives for the transcript's mode.
class ShownModes {
 public:
  virtual std::optional<PermissionMode> effective_mode(const std::string& session_id,
                                                       std::optional<PermissionMode> transcript_mode) = 0;

 protected:
  ~ShownModes() = default;
};

struct ModeChoice {
  std::vector<std::string> reachable_modes;
  std::string mode_note;  // empty exactly when reachable_modes is not
};

std::string mode_note(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent);
ModeChoice reachable_modes(std::string_view mode_text, bool daemon_runs, bool idle, bool is_subagent);

}  // namespace kavel::monitor
