#pragma once
// Claude Code's live-session registry: one small JSON file per running process under .claude/sessions,
// naming the session that process runs now and that session's state. It tells which session a process
// serves when its command line does not, what a session is doing when its transcript has been quiet for
// a while, and, with the daemon's tempo, whether a permission-mode key may be sent: a working session does
// not reliably act on it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/daemon_files.h"
#include "ipc/daemon_outcome.h"
#include "monitor/proc_scan.h"
#include "monitor/records.h"

namespace kavel::monitor {

// Session id (ASCII lower-cased) -> status text as written.
using SessionRegistry = std::map<std::string, std::string>;

// What one process's registry file says of the session the process runs now.
struct RegistrySession {
  std::string session_id;             // as written
  std::optional<std::string> status;  // none before the session's first turn
  std::optional<std::string> waiting_for = std::nullopt;  // what a "waiting" session waits on, as written
  // What the writing process wrote of its own start: "procStart", its start as the process table counts
  // it, and "startedAt", the time of day it began (milliseconds since 1970).
  std::optional<std::uint64_t> proc_start = std::nullopt;
  std::optional<std::int64_t> started_at_ms = std::nullopt;
  bool operator==(const RegistrySession&) const = default;
};

// One read of the registry folder.
struct RegistryRead {
  SessionRegistry statuses;
  // From the files that name the process they belong to.
  std::map<ProcessId, RegistrySession> by_pid;
  bool operator==(const RegistryRead&) const = default;
};

RegistryRead read_registry(const std::filesystem::path& profile);
// The statuses of a fresh read.
SessionRegistry read_session_registry(const std::filesystem::path& profile);

// Whether the file was written by the process that runs under its pid now, which started as `start`
// tells: a file Claude Code left behind when its process ended stays, and the system may give the id
// to a later process. Where the process table counts starts as the file does, the two must be equal;
// else the file must have been begun no earlier than the process. What cannot be told does not count.
bool written_by_process(const RegistrySession& file, const std::optional<platform::ProcessStart>& start);

// Keeps in `by_pid` only the files written by the processes of the scan running under their ids.
void keep_files_of_running_processes(RegistryRead& registry, const ProcScan& scan);

// The file stem of a row id (a transcript path), ASCII lower-cased; "" without a file name.
std::string registry_session_id(std::string_view row_id);

// A Claude Code process known only by its folder whose registry file names its session has that
// session's transcript (in the folder's project under `profile`) as if its command line named it: it is
// filed by that path, and no longer counts towards the folder's newest transcripts. A transcript another
// process names already stays that process's. Gives the transcripts filed so, by process.
using RegistryClaims = std::map<ProcessId, std::string>;  // pid -> normalised transcript path
RegistryClaims claim_registry_sessions(ProcScan& scan, const RegistryRead& registry,
                                       const std::filesystem::path& profile);

// The folder processes of `scan` that the registry filed by a transcript on the last tick (`last`) and
// that this scan names no longer: Claude Code deletes a process's file a moment before the process
// goes, and the transcript stays live one more tick by the grace for a missed key. Counted by its
// folder as well, such a process would hand its folder's place to another, ended, session.
std::vector<ProcEntry> folder_entries_without_fading_claims(const ProcScan& scan, const RegistryClaims& last);

// Marks each live top-level Claude Code session busy or waiting where the registry file of a running
// Claude Code process of the scan says so for that session ("busy", "waiting"), and what it waits on in
// its terminal; every other session is left as the transcript shows it.
void attach_reported_states(std::vector<SessionInfo>& sessions, const ProcScan& scan, const RegistryRead& registry);

// What a session waits on in its terminal, by what its process's registry file says, when that is anything
// but its own prompt: "permission prompt" (its tool and plan approvals), "dialog open" (a menu such as its
// model picker), ... as written; "" when it waits on nothing such. Keys sent then answer that instead of
// reaching the prompt: Down and Enter would approve what it asks or pick from its menu, and a typed line
// would be lost in it. An open question of the session's own ("input needed") is not such a wait: its
// dialog is what an answer's keys are for. One rule for refusing to type and for the row that says so.
inline constexpr std::string_view kUnnamedWait = "an answer it does not name";
std::string terminal_wait(const RegistrySession& session, bool question_open);
// The same for the process the keys would reach; "" when the registry has no file for it.
std::string terminal_wait(const RegistryRead& registry, ProcessId pid, bool question_open);

// Idle only when no tool call waits for its result, the registry says exactly "idle" for the session,
// and the daemon reports the job idle or blocked.
bool check_session_idle(std::string_view session_id, bool tool_in_flight, const SessionRegistry& registry,
                        std::optional<ipc::Tempo> tempo);

// The idle test with fresh inputs, as permission-mode switching needs it before it presses a key: the
// registry read anew and the job's tempo from its state file, else from the daemon itself.
bool session_is_idle(const ipc::DaemonSite& site, std::string_view row_id, bool tool_in_flight);

}  // namespace kavel::monitor
