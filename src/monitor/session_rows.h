#pragma once
// Turns the tick's SessionInfo list into the page's rows: which sessions are shown, and for each row
// whether it is live, busy or waiting, its age, its tool, and which permission modes it offers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/daemon_files.h"
#include "monitor/mode_offer.h"
#include "monitor/records.h"
#include "monitor/registry.h"

namespace kavel::monitor {

// What the daemon's files say about a session, looked up by row id.
struct DaemonView {
  std::function<bool(const std::string& row_id)> is_daemon_session;
  std::function<std::optional<ipc::Tempo>(const std::string& row_id)> job_tempo;
};

bool is_recently_active(const SessionInfo& s, SystemTime now);
std::vector<std::string> collect_except(const std::vector<std::string>& items, std::string_view except);

Session make_ui_session(const SessionInfo& s, SystemTime now, const SessionRegistry& registry, bool child,
                        const DaemonView& daemon, ShownModes* modes);
std::vector<Session> collect_child_ui_sessions(const SessionInfo& s, SystemTime now, const SessionRegistry& registry,
                                               const DaemonView& daemon, ShownModes* modes);
// `modes` may be null: rows then show the transcript's mode.
// Only sessions that are live or have a live subagent become rows, in the list's order.
std::vector<Session> collect_ui_sessions(const std::vector<SessionInfo>& sessions, SystemTime now,
                                         const SessionRegistry& registry, const DaemonView& daemon,
                                         ShownModes* modes);

}  // namespace kavel::monitor
