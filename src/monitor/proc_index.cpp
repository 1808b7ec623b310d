/*
 * Builds the process lookup from one scan and answers, for a session id, which process serves it.
 * Processes that name a transcript are keyed by normalized path. Claude Code and OpenCode
 * processes that name none are keyed by project folder name. Codex sessions kept live by their
 * folder's processes are keyed by transcript path. find_live_process tries those three maps in
 * that order, and attach_process_info uses its answer to fill in terminal labels, task titles and
 * modes.
 */
#include "monitor/proc_index.h"

#include "monitor/live_keys.h"
#include "monitor/path_keys.h"
#include "util/text.h"

namespace kavel::monitor {

ProcIndex build_process_lookup(const ProcScan& scan, std::span<const CodexSessionFile> codex_sessions) {
  ProcIndex index;
  // Each key gets one pid, because the scan files each normalized transcript path only once across
  // both lists.
  for (const auto* list : {&scan.claude_by_path, &scan.codex_by_path}) {
    for (const ProcEntry& e : *list) index.pid_by_path[normalize_path(e.path)] = e.pid;
  }
  for (const auto* list : {&scan.claude_by_folder, &scan.opencode_by_folder}) {
    // Every process of a folder is kept, so only_process can refuse to pick one when there are
    // several. Codex folder processes are not here: they are reached through codex_pids_by_path.
    for (const ProcEntry& e : *list) index.pids_by_folder[project_folder_name(e.path)].push_back(e.pid);
  }
  // By the very rule that makes their rows live, so that a live row always finds its process.
  for (const CodexFolderSessions& folder : collect_codex_folder_sessions(scan, codex_sessions)) {
    for (const std::string& path : folder.paths) index.codex_pids_by_path[path] = folder.pids;
  }
  index.name_by_pid = scan.name_by_pid;
  index.terminal_by_pid = scan.terminal_by_pid;
  index.mode_by_pid = scan.mode_by_pid;
  return index;
}

namespace {

// The project folder a session id belongs to, in the lower-cased form of `normalize_path`.
std::optional<std::string_view> session_folder(std::string_view key) {
  constexpr std::string_view kOpenCode = "opencode#";
  constexpr std::string_view kProjects = "\\.claude\\projects\\";
  std::string_view rest;
  char end = '#';
  if (text::starts_with(key, kOpenCode)) {
    rest = key.substr(kOpenCode.size());
  } else {
    const std::size_t at = key.find(kProjects);
    if (at == std::string_view::npos) return std::nullopt;
    rest = key.substr(at + kProjects.size());
    end = '\\';
  }
  // When the end character is missing, find gives npos and the whole rest is the folder.
  return rest.substr(0, rest.find(end));
}

// The one process of a folder's list, or why there is none to pick.
Result<ProcessId> only_process(const std::vector<ProcessId>& pids) {
  if (pids.size() == 1) return pids.front();
  // An empty list only arises from the Codex map.
  if (pids.empty()) return make_error(std::string(kNoLiveProcess));
  return make_error(std::to_string(pids.size()) +
                    " agents are running in this project directory and none of them names this transcript on its "
                    "command line, so this session cannot be matched to one terminal; refusing to guess which one "
                    "to type into");
}

}  // namespace

Result<ProcessId> find_live_process(std::string_view session_id, const ProcIndex& index) {
  const std::string key = normalize_path(session_id);
  if (const auto it = index.pid_by_path.find(key); it != index.pid_by_path.end()) return it->second;
  // Reached only for transcripts that no process names, so a named path always wins over the
  // folder rule.
  if (const auto it = index.codex_pids_by_path.find(key); it != index.codex_pids_by_path.end()) {
    return only_process(it->second);
  }
  const std::optional<std::string_view> folder = session_folder(key);
  if (!folder) return make_error(std::string(kNoLiveProcess));
  // The map is walked rather than looked up: the folder from the key is lower-cased, while
  // project_folder_name keeps the letters' case.
  for (const auto& [name, pids] : index.pids_by_folder) {
    if (text::ascii_iequals(name, *folder)) return only_process(pids);
  }
  return make_error(std::string(kNoLiveProcess));
}

void attach_process_info(std::vector<SessionInfo>& sessions, const ProcIndex& index) {
  for (SessionInfo& s : sessions) {
    if (const Result<ProcessId> pid = find_live_process(s.id, index); pid.ok()) {
      // The terminal label is set only for live rows; a stale row keeps whatever label it already
      // had.
      if (s.live) {
        const auto it = index.terminal_by_pid.find(*pid);
        s.terminal = it != index.terminal_by_pid.end() ? it->second : std::string();
      }
      // Codex and OpenCode take nothing from the command line: those flags are Claude Code's.
      if (s.kind == AgentKind::claude) {
        if (const auto it = index.name_by_pid.find(*pid); s.task_title.empty() && it != index.name_by_pid.end()) {
          s.task_title = it->second;
        }
        if (const auto it = index.mode_by_pid.find(*pid); s.mode.empty() && it != index.mode_by_pid.end()) {
          s.mode = it->second;
        }
      }
    }
    // Runs whether or not a process was found, so subagents always mirror their parent's current
    // label.
    for (SessionInfo& child : s.subagents) child.terminal = s.terminal;
  }
}

}  // namespace kavel::monitor
