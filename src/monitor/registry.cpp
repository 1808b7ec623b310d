#include "monitor/registry.h"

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
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos;
}

ReportedState reported_state(const std::optional<std::string>& status) {
  if (status == "busy") return ReportedState::busy;
  if (status == "waiting") return ReportedState::waiting;
  return ReportedState::none;
}

}  // namespace

RegistryRead read_registry(const std::filesystem::path& profile) {
  RegistryRead registry;
  auto entries = platform::list_folder(profile / ".claude" / "sessions");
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
    if (status) registry.statuses.insert_or_assign(text::ascii_lower(*id), std::string(*status));
    const auto pid = json::get_uint(*value, "pid");
    if (!pid || *pid > std::numeric_limits<ProcessId>::max()) continue;
    RegistrySession session{std::string(*id), std::nullopt, std::nullopt};
    if (status) session.status = std::string(*status);
    if (const auto waiting_for = json::get_string(*value, "waitingFor")) session.waiting_for = std::string(*waiting_for);
    registry.by_pid.insert_or_assign(static_cast<ProcessId>(*pid), std::move(session));
  }
  return registry;
}

SessionRegistry read_session_registry(const std::filesystem::path& profile) {
  return read_registry(profile).statuses;
}

std::string registry_session_id(std::string_view row_id) {
  const std::filesystem::path name = path_from_utf8(row_id).filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::ascii_lower(path_to_utf8(name.stem()));
}

void claim_registry_sessions(ProcScan& scan, const RegistryRead& registry, const std::filesystem::path& profile) {
  std::set<std::string> filed = collect_named_paths(scan);
  std::vector<ProcEntry> by_folder;
  for (ProcEntry& e : scan.claude_by_folder) {
    const auto it = registry.by_pid.find(e.pid);
    if (it == registry.by_pid.end() || !is_plain_file_stem(it->second.session_id)) {
      by_folder.push_back(std::move(e));
      continue;
    }
    const std::string transcript = path_to_utf8(profile / ".claude" / "projects" /
                                                path_from_utf8(project_folder_name(e.path)) /
                                                path_from_utf8(it->second.session_id + ".jsonl"));
    if (filed.insert(normalize_path(transcript)).second) scan.claude_by_path.push_back({transcript, e.pid});
  }
  scan.claude_by_folder = std::move(by_folder);
}

void attach_reported_states(std::vector<SessionInfo>& sessions, const ProcScan& scan, const RegistryRead& registry) {
  std::map<std::string, const RegistrySession*> reported;
  for (const auto* list : {&scan.claude_by_path, &scan.claude_by_folder}) {
    for (const ProcEntry& e : *list) {
      const auto it = registry.by_pid.find(e.pid);
      if (it == registry.by_pid.end()) continue;
      reported[text::ascii_lower(it->second.session_id)] = &it->second;
    }
  }
  if (reported.empty()) return;
  for (SessionInfo& s : sessions) {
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
  if (it == registry.end() || it->second != "idle") return false;
  return tempo == ipc::Tempo::Idle || tempo == ipc::Tempo::Blocked;
}

bool session_is_idle(const ipc::DaemonSite& site, std::string_view row_id, bool tool_in_flight) {
  if (tool_in_flight) return false;  // nothing else needs asking
  return check_session_idle(registry_session_id(row_id), false, read_session_registry(site.profile),
                            ipc::daemon_job_status(site, row_id));
}

}  // namespace kavel::monitor
