/*
 * Small predicates over session records that decide how a row shows its activity, busy state and
 * tool, and whether a session or any of its subagents is live or running a tool.
 */
#include "monitor/records.h"

#include <algorithm>

namespace kavel::monitor {

std::string_view agent_kind_text(AgentKind kind) {
  switch (kind) {
    case AgentKind::claude: return "claude";
    case AgentKind::codex: return "codex";
    case AgentKind::opencode: return "opencode";
  }
  // Reached only for a value outside the three enumerators.
  return "claude";
}

bool active_lately(const SessionInfo& s, SystemTime now) {
  const SystemTime t = activity_time(s);
  // Compared rather than subtracted: a time far in the past would overflow the difference.
  return t > now || t > now - std::chrono::seconds{30};
}

bool is_recent(const SessionInfo& s, SystemTime now) {
  if (!s.live) return false;
  // A reported state overrides the activity clock: only busy counts as recent, even if the
  // transcript was just written.
  if (s.reported != ReportedState::none) return s.reported == ReportedState::busy;
  return active_lately(s, now);
}

bool shows_tool(const SessionInfo& s, SystemTime now) {
  // A running tool call keeps the tool shown past the 30-second window, but only while the row is
  // still recent.
  return is_recent(s, now) && (active_lately(s, now) || s.tool_in_flight);
}

bool any_live(const SessionInfo& s) {
  return s.live || std::any_of(s.subagents.begin(), s.subagents.end(), [](const SessionInfo& c) { return c.live; });
}

bool any_tool_in_flight(const SessionInfo& s) {
  return s.tool_in_flight ||
         std::any_of(s.subagents.begin(), s.subagents.end(), [](const SessionInfo& c) { return c.tool_in_flight; });
}

}  // namespace kavel::monitor
