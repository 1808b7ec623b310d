/*
 * Reads Claude Code's per-process session files and ties them to the process scan. read_registry
 * gathers each readable file's status by lower-cased session id and, where the pid fits, the
 * file's full record by pid; keep_files_of_running_processes then drops files whose pid now
 * belongs to another process. claim_registry_sessions turns folder-only processes into path-filed
 * ones, and attach_reported_states copies busy, waiting and the terminal wait onto live rows. The
 * idle checks combine the registry status with the daemon's tempo.
 */
#include "monitor/registry.h"

#include <charconv>
#include <limits>
#include <set>
#include <utility>

#include "ipc/control_pipe.h"
#include "monitor/live_keys.h"
#include "monitor/path_keys.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

// Registry files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRegistryFileBytes = 1024 * 1024;

// A session id that could not be a transcript's file name names no transcript.
bool is_plain_file_stem(std::string_view id) {
  // Refusing separators and the two dot names keeps id + ".jsonl" a single file name inside the
  // project folder. For example, "../x" is refused, and that process stays filed by its folder.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos;
}

// "procStart" as Claude Code writes it: decimal digits in a string (seen so on Linux), or a number.
std::optional<std::uint64_t> proc_start_of(const json::Json& value) {
  // A numeric field wins. Otherwise the string must be all digits, because from_chars must consume
  // the whole text: "123" gives 123, while "", "12a", "-1" or " 12" give nothing. A value too
  // large for uint64 also fails.
  if (const auto n = json::get_uint(value, "procStart")) return n;
  const auto digits = json::get_string(value, "procStart");
  if (!digits || digits->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), n);
  if (ec != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return n;
}

// Anything other than exactly "busy" or "waiting" maps to none, including a missing status and
// "idle", so the transcript's own view stands.
ReportedState reported_state(const std::optional<std::string>& status) {
  if (status == "busy") return ReportedState::busy;
  if (status == "waiting") return ReportedState::waiting;
  return ReportedState::none;
}

}  // namespace

RegistryRead read_registry(const std::filesystem::path& profile) {
  RegistryRead registry;
  auto entries = platform::list_folder(profile / ".claude" / "sessions");
  // A missing or unreadable folder yields an empty read. No process then gets a claim, and every
  // row keeps its transcript state.
  if (!entries) return registry;
  for (const platform::FolderEntry& e : *entries) {
    if (e.is_folder || !platform::has_extension(e, ".json")) continue;
    auto bytes = platform::read_whole_file(e.path(), kMaxRegistryFileBytes);
    if (!bytes) continue;
    const auto value = json::parse(text::decode_utf8_lossy(*bytes));
    if (!value) continue;
    const auto id = json::get_string(*value, "sessionId");
    if (!id) continue;
    const auto status = json::get_string(*value, "status");
    // Statuses are kept even for files without a usable pid, because the idle checks look them up
    // by session id alone. A later-listed file with the same id overwrites an earlier one.
    if (status) registry.statuses.insert_or_assign(text::ascii_lower(*id), std::string(*status));
    const auto pid = json::get_uint(*value, "pid");
    // A pid beyond ProcessId's range is skipped rather than truncated by the cast below. When two
    // files name one pid, the later-listed one wins.
    if (!pid || *pid > std::numeric_limits<ProcessId>::max()) continue;
    RegistrySession session{std::string(*id), std::nullopt, std::nullopt};
    if (status) session.status = std::string(*status);
    if (const auto waiting_for = json::get_string(*value, "waitingFor")) session.waiting_for = std::string(*waiting_for);
    session.proc_start = proc_start_of(*value);
    session.started_at_ms = json::get_int(*value, "startedAt");
    registry.by_pid.insert_or_assign(static_cast<ProcessId>(*pid), std::move(session));
  }
  return registry;
}

SessionRegistry read_session_registry(const std::filesystem::path& profile) {
  return read_registry(profile).statuses;
}

std::string registry_session_id(std::string_view row_id) {
  const std::filesystem::path name = path_from_utf8(row_id).filename();
  // For example, "/p/ABC.jsonl" gives "abc"; a path ending in a separator has an empty filename
  // and gives "".
  if (name.empty() || name == "." || name == "..") return "";
  return text::ascii_lower(path_to_utf8(name.stem()));
}

bool written_by_process(const RegistrySession& file, const std::optional<platform::ProcessStart>& start) {
  if (!start) return false;
  // When both sides carry a boot-tick start, only equality counts, whatever startedAt says.
  if (file.proc_start && start->boot_ticks) return *file.proc_start == *start->boot_ticks;
  // The file's session began after its process did; a file of an earlier process under this id was
  // begun before that process ended, so before this one started.
  return file.started_at_ms && start->unix_ms && *file.started_at_ms >= *start->unix_ms;
}

void keep_files_of_running_processes(RegistryRead& registry, const ProcScan& scan) {
  // A pid the scan did not see has no start, so its file is erased.
  std::erase_if(registry.by_pid, [&](const auto& entry) {
    const auto it = scan.start_by_pid.find(entry.first);
    return !written_by_process(entry.second, it == scan.start_by_pid.end()
                                                 ? std::nullopt
                                                 : std::optional<platform::ProcessStart>(it->second));
  });
}

RegistryClaims claim_registry_sessions(ProcScan& scan, const RegistryRead& registry,
                                       const std::filesystem::path& profile) {
  RegistryClaims claims;
  std::set<std::string> filed = collect_named_paths(scan);
  std::vector<ProcEntry> by_folder;
  for (ProcEntry& e : scan.claude_by_folder) {
    const auto it = registry.by_pid.find(e.pid);
    if (it == registry.by_pid.end() || !is_plain_file_stem(it->second.session_id)) {
      by_folder.push_back(std::move(e));
      continue;
    }
    // The claimed path is profile/.claude/projects/<project folder of the process's path>/<session
    // id>.jsonl. The normalised key decides duplicates, while the unnormalised path is what gets
    // filed.
    const std::string transcript = path_to_utf8(profile / ".claude" / "projects" /
                                                path_from_utf8(project_folder_name(e.path)) /
                                                path_from_utf8(it->second.session_id + ".jsonl"));
    std::string key = normalize_path(transcript);
    // When the key is already filed, by a command line or by an earlier pid in this loop, the
    // process is neither claimed nor kept by folder.
    if (filed.insert(key).second) {
      scan.claude_by_path.push_back({transcript, e.pid});
      claims.emplace(e.pid, std::move(key));
    }
  }
  // Entries without a usable registry file remain, in their original order.
  scan.claude_by_folder = std::move(by_folder);
  return claims;
}

std::vector<ProcEntry> folder_entries_without_fading_claims(const ProcScan& scan, const RegistryClaims& last) {
  const std::set<std::string> named = collect_named_paths(scan);
  std::vector<ProcEntry> kept;
  for (const ProcEntry& e : scan.claude_by_folder) {
    const auto it = last.find(e.pid);
    // A pid not claimed last tick is kept. A pid claimed last tick is kept only while this scan
    // still names its claimed path.
    if (it == last.end() || named.contains(it->second)) kept.push_back(e);
  }
  return kept;
}

void attach_reported_states(std::vector<SessionInfo>& sessions, const ProcScan& scan, const RegistryRead& registry) {
  std::map<std::string, const RegistrySession*> reported;
  // Processes filed by path and by folder both count. Entries are keyed by lower-cased session id,
  // so when two processes report one session, the later one in this order wins.
  for (const auto* list : {&scan.claude_by_path, &scan.claude_by_folder}) {
    for (const ProcEntry& e : *list) {
      const auto it = registry.by_pid.find(e.pid);
      if (it == registry.by_pid.end()) continue;
      reported[text::ascii_lower(it->second.session_id)] = &it->second;
    }
  }
  if (reported.empty()) return;
  for (SessionInfo& s : sessions) {
    // Only top-level live Claude Code rows are visited; subagents keep their transcript state.
    if (s.kind != AgentKind::claude || !s.live) continue;
    const auto it = reported.find(registry_session_id(s.id));
    if (it == reported.end()) continue;
    s.reported = reported_state(it->second->status);
    s.waiting_for = terminal_wait(*it->second, s.pending_question.has_value());
  }
}

std::string terminal_wait(const RegistrySession& session, bool question_open) {
  if (session.status != "waiting") return "";
  const std::string what = session.waiting_for.value_or("");
  // For example, status "waiting" with "input needed" and an open question gives "". Without the
  // question it gives "input needed". "waiting" with no waitingFor gives kUnnamedWait.
  if (what == "input needed" && question_open) return "";
  return what.empty() ? std::string(kUnnamedWait) : what;
}

std::string terminal_wait(const RegistryRead& registry, ProcessId pid, bool question_open) {
  const auto it = registry.by_pid.find(pid);
  return it == registry.by_pid.end() ? "" : terminal_wait(it->second, question_open);
}

bool check_session_idle(std::string_view session_id, bool tool_in_flight, const SessionRegistry& registry,
                        std::optional<ipc::Tempo> tempo) {
  if (tool_in_flight) return false;
  const auto it = registry.find(std::string(session_id));
  // A missing id, or any status other than exactly "idle", is not idle. A missing tempo is not
  // idle either.
  if (it == registry.end() || it->second != "idle") return false;
  return tempo == ipc::Tempo::Idle || tempo == ipc::Tempo::Blocked;
}

bool session_is_idle(const ipc::DaemonSite& site, std::string_view row_id, bool tool_in_flight) {
  if (tool_in_flight) return false;  // nothing else needs asking
  // Each call reads the registry folder and the job status afresh. The registry id comes from the
  // row's transcript path.
  return check_session_idle(registry_session_id(row_id), false, read_session_registry(site.profile),
                            ipc::daemon_job_status(site, row_id));
}

}  // namespace kavel::monitor
