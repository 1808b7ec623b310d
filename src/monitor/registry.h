#pragma once
// Claude Code's live-session registry (one small JSON file per session under .claude/sessions) and the
// idle test that decides whether a permission-mode key may be sent: a working session does not reliably
// act on it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/daemon_files.h"
#include "ipc/daemon_outcome.h"

namespace kavel::monitor {

// Session id (ASCII lower-cased) -> status text as written.
using SessionRegistry = std::map<std::string, std::string>;

SessionRegistry read_session_registry(const std::filesystem::path& profile);

// The file stem of a row id (a transcript path), ASCII lower-cased; "" without a file name.
std::string registry_session_id(std::string_view row_id);

// Idle only when no tool call waits for its result, the registry says exactly "idle" for the session,
// and the daemon reports the job idle or blocked.
bool check_session_idle(std::string_view session_id, bool tool_in_flight, const SessionRegistry& registry,
                        std::optional<ipc::Tempo> tempo);

// The idle test with fresh inputs, as permission-mode switching needs it before it presses a key: the
// registry read anew and the job's tempo from its state file, else from the daemon itself.
bool session_is_idle(const ipc::DaemonSite& site, std::string_view row_id, bool tool_in_flight);

}  // namespace kavel::monitor
