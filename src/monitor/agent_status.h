#pragma once
// The per-agent status of the bar, the battery glance and the terminal-in-front test: small rules of
// the refresh loop, kept apart from its I/O.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "monitor/records.h"
#include "platform/system.h"

namespace kavel::monitor {

enum class AgentStatus : std::uint8_t { inactive = 0, running = 1, done = 2 };
std::string_view agent_status_text(AgentStatus status);

// "done" is latched on the tick after an agent's last live session went away, and cleared when a
// session of the agent is live again or when a terminal comes to the front (the user has looked).
struct StatusLatch {
  std::array<AgentStatus, 3> status{AgentStatus::inactive, AgentStatus::inactive, AgentStatus::inactive};
  std::array<bool, 3> previous_live{false, false, false};
  bool terminal_was_in_front = false;

  void update(const std::vector<SessionInfo>& sessions, SystemTime now);
  void terminal_in_front(bool in_front);
};

// A terminal is in front when the foreground process's executable (".exe" added when missing, case
// ignored) is one of the known terminal and editor programs, or (on Linux) one of the X terminals.
bool is_terminal_executable(std::string_view exe_name);

// Absent when there is no usable battery (flag 128 or 255, or an unknown percentage).
std::optional<Battery> battery_from_power(const std::optional<platform::PowerStatus>& power);

}  // namespace kavel::monitor
