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

// Where a session's turn stands, as far as a mode key is concerned: only an idle session acts on it, and
// while a question is open the key would go to the question's dialog.
enum class SessionTurn { idle, working, question_open };

// A session that is not idle waits on its question while one is open, and otherwise is working.
SessionTurn session_turn(bool idle, bool question_open);

struct ModeChoice {
  std::vector<std::string> reachable_modes;
  std::string mode_note;  // empty exactly when reachable_modes is not
};

std::string mode_note(std::string_view mode_text, bool daemon_runs, SessionTurn turn, bool is_subagent);
ModeChoice reachable_modes(std::string_view mode_text, bool daemon_runs, SessionTurn turn, bool is_subagent);

}  // namespace kavel::monitor
