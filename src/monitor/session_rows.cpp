#include "monitor/session_rows.h"

#include <algorithm>

#include "util/time.h"

namespace kavel::monitor {
namespace {

constexpr auto kBusyWindow = std::chrono::seconds{30};

// Whole seconds from the activity time to now; nothing when the activity lies in the future. Not a
// plain difference: an absurd timestamp centuries back would overflow the clock's fine unit.
std::optional<std::chrono::seconds> age(const SessionInfo& s, SystemTime now) {
  const SystemTime t = activity_time(s);
  if (t > now) return std::nullopt;
  return std::chrono::seconds{static_cast<std::int64_t>(whole_seconds_between(t, now))};
}

std::string shown_mode(const SessionInfo& s, ShownModes* modes) {
  const std::optional<PermissionMode> transcript_mode = parse_permission_mode(s.mode);
  const auto effective = modes != nullptr ? modes->effective_mode(s.id, transcript_mode) : transcript_mode;
  return effective ? std::string(permission_mode_name(*effective)) : s.mode;
}

}  // namespace

bool is_recently_active(const SessionInfo& s, SystemTime now) {
  return is_recent(s, now) ||
         std::any_of(s.subagents.begin(), s.subagents.end(), [&](const SessionInfo& c) { return is_recent(c, now); });
}

std::vector<std::string> collect_except(const std::vector<std::string>& items, std::string_view except) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    if (item != except) out.push_back(item);
  }
  return out;
}

Session make_ui_session(const SessionInfo& s, SystemTime now, const SessionRegistry& registry, bool child,
                        const DaemonView& daemon, ShownModes* modes) {
  Session row;
  row.mode = shown_mode(s, modes);
  if (child) {
    row.mode_note = mode_note(row.mode, false, SessionTurn::working, true);
  } else {
    const bool daemon_runs = daemon.is_daemon_session && daemon.is_daemon_session(s.id);
    bool idle = false;
    if (daemon_runs && s.kind == AgentKind::claude) {
      const auto tempo = daemon.job_tempo ? daemon.job_tempo(s.id) : std::nullopt;
      idle = check_session_idle(registry_session_id(s.id), any_tool_in_flight(s), registry, tempo);
    }
    ModeChoice choice =
        reachable_modes(row.mode, daemon_runs, session_turn(idle, s.pending_question.has_value()), false);
    row.reachable_modes = std::move(choice.reachable_modes);
    row.mode_note = std::move(choice.mode_note);
    // A session the daemon runs is never typed into, so nothing it waits on in a terminal refuses a line.
    if (!daemon_runs) row.waiting_for = s.waiting_for;
  }
  row.id = s.id;
  row.kind = std::string(agent_kind_text(s.kind));
  row.title = s.title;
  row.model = s.model;
  row.snippet = s.snippet;
  row.says = s.says;
  row.prompt = s.prompt;
  row.nickname = s.nickname;
  row.ago_secs = whole_seconds_between(s.modified, now);
  row.is_live = s.live;
  row.is_busy = is_recent(s, now);
  row.any_live = any_live(s);
  row.any_busy = is_recently_active(s, now);
  row.pending_question = s.pending_question;
  row.task_title = s.task_title;
  if (shows_tool(s, now)) row.current_tool = s.current_tool;  // a stale or finished tool is never shown
  row.terminal = s.terminal;
  const auto a = age(s, now);
  // Claude Code's registry says at once when a session waits on the user (a permission prompt, say);
  // without a word from it, a finished turn is taken to wait once it has been quiet for a while.
  const bool waits = s.reported == ReportedState::none ? a && *a >= kBusyWindow && s.turn_ended
                                                       : s.reported == ReportedState::waiting;
  row.awaiting_input = s.live && !s.pending_question && waits;
  row.children = collect_child_ui_sessions(s, now, registry, daemon, modes);
  return row;
}

std::vector<Session> collect_child_ui_sessions(const SessionInfo& s, SystemTime now, const SessionRegistry& registry,
                                               const DaemonView& daemon, ShownModes* modes) {
  std::vector<Session> children;
  children.reserve(s.subagents.size());
  for (const SessionInfo& c : s.subagents) children.push_back(make_ui_session(c, now, registry, true, daemon, modes));
  return children;
}

std::vector<Session> collect_ui_sessions(const std::vector<SessionInfo>& sessions, SystemTime now,
                                         const SessionRegistry& registry, const DaemonView& daemon,
                                         ShownModes* modes) {
  std::vector<Session> rows;
  for (const SessionInfo& s : sessions) {
    if (any_live(s)) rows.push_back(make_ui_session(s, now, registry, false, daemon, modes));
  }
  return rows;
}

}  // namespace kavel::monitor
