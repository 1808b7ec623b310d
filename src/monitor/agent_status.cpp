/*
 * Turns the refresh loop's observations into display values. StatusLatch keeps each agent's status
 * between ticks: update is called once per tick with the session list, and terminal_in_front
 * clears any latched done. Separately, an executable name is tested against known terminals, and a
 * power reading becomes a battery glance.
 */
#include "monitor/agent_status.h"

#include <algorithm>

#include "monitor/session_rows.h"
#include "platform/terminal_keys.h"
#include "util/text.h"

namespace kavel::monitor {

std::string_view agent_status_text(AgentStatus status) {
  switch (status) {
    case AgentStatus::inactive: return "inactive";
    case AgentStatus::running: return "running";
    case AgentStatus::done: return "done";
  }
  // Reached only for a value outside the three enumerators, for example one made by a cast.
  return "inactive";
}

// Per kind: running when any session is recently active, inactive when one is live but none is
// busy. When neither holds, done is set only if the previous tick had a live session; otherwise
// the last status stays. Example: a live tick gives inactive, an empty tick then gives done, and a
// further empty tick keeps done.
void StatusLatch::update(const std::vector<SessionInfo>& sessions, SystemTime now) {
  for (AgentKind kind : kAgentKinds) {
    const auto k = static_cast<std::size_t>(kind);
    bool live = false;
    bool busy = false;
    for (const SessionInfo& s : sessions) {
      if (s.kind != kind) continue;
      live = live || any_live(s);
      busy = busy || is_recently_active(s, now);
    }
    if (live || busy) {
      status[k] = busy ? AgentStatus::running : AgentStatus::inactive;
    } else if (previous_live[k]) {
      status[k] = AgentStatus::done;
    }
    // Only liveness is remembered; a busy but not live tick does not make the next empty tick
    // latch done.
    previous_live[k] = live;
  }
}

void StatusLatch::terminal_in_front(bool in_front) {
  // Only the change from not in front to in front clears done, so a done latched while a terminal
  // stays in front survives.
  if (in_front && !terminal_was_in_front) {
    for (AgentStatus& s : status) {
      if (s == AgentStatus::done) s = AgentStatus::inactive;
    }
  }
  terminal_was_in_front = in_front;
}

bool is_terminal_executable(std::string_view exe_name) {
  static constexpr std::string_view kTerminals[] = {
      "wt.exe",      "cmd.exe",      "pwsh.exe",          "code.exe",        "tabby.exe",
      "hyper.exe",   "mintty.exe",   "conhost.exe",       "alacritty.exe",   "powershell.exe",
      "wezterm-gui.exe", "openconsole.exe", "windowsterminal.exe"};
  // Example: "WT" becomes "wt.exe" and matches. The native label test gets the name as it was
  // given.
  std::string name = text::ascii_lower(exe_name);
  if (!text::ends_with(name, ".exe")) name += ".exe";
  return std::find(std::begin(kTerminals), std::end(kTerminals), name) != std::end(kTerminals) ||
         platform::native_terminal_label(exe_name).has_value();
}

std::optional<Battery> battery_from_power(const std::optional<platform::PowerStatus>& power) {
  if (!power) return std::nullopt;
  // Bit 0x80 of the flag means no system battery, and a percentage above 100 (such as 255) means
  // unknown. ac_line_status 1 means mains power.
  if ((power->battery_flag & 0x80) != 0 || power->battery_life_percent > 100) return std::nullopt;
  return Battery{power->battery_life_percent, power->ac_line_status == 1};
}

}  // namespace kavel::monitor
