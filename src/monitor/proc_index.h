#pragma once
// The process lookup rebuilt from every scan: which process serves a session, and what that process's
// command line and terminal say about it. The refresh loop publishes it; agent control reads it to find
// the terminal to type into.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/codex_sessions.h"
#include "monitor/proc_scan.h"
#include "monitor/records.h"
#include "util/result.h"

namespace kavel::monitor {

struct ProcIndex {
  // `normalize_path` of a transcript path -> the Claude Code or Codex process naming it.
  std::map<std::string, ProcessId> pid_by_path;
  // `project_folder_name` of a working folder -> the Claude Code and OpenCode processes there that name
  // no transcript, in the order met.
  std::map<std::string, std::vector<ProcessId>> pids_by_folder;
  // `normalize_path` of a Codex transcript that the Codex processes of its folder keep live without naming
  // one -> those processes, the same that make its row live: one is the session's own; of several, which
  // one's it is cannot be told.
  std::map<std::string, std::vector<ProcessId>> codex_pids_by_path;
  std::map<ProcessId, std::string> name_by_pid;
  std::map<ProcessId, std::string> terminal_by_pid;
  std::map<ProcessId, std::string> mode_by_pid;
  bool operator==(const ProcIndex&) const = default;
};

// A default-constructed ProcIndex is the empty index. `codex_sessions`: the tick's Codex records, from which
// the sessions that folder processes keep live are told.
ProcIndex build_process_lookup(const ProcScan& scan, std::span<const CodexSessionFile> codex_sessions = {});

inline constexpr std::string_view kNoLiveProcess = "no live process for this session";

// The process serving a session: the one naming its transcript, else the only Codex process whose folder
// keeps it live, else the only agent process known by the session's folder. Fails with a message saying
// why there is none.
Result<ProcessId> find_live_process(std::string_view session_id, const ProcIndex& index);

// Completes top-level sessions with their process's terminal label and, for Claude Code, the task
// title and mode its command line gives when the transcript gave none. Subagents get their parent's
// terminal label.
void attach_process_info(std::vector<SessionInfo>& sessions, const ProcIndex& index);

}  // namespace kavel::monitor
