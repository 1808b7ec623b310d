#include "monitor/codex_sessions.h"

#include <utility>

#include "monitor/path_keys.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> string_member(const json::Json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  auto s = json::get_string(*object, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

fs::path codex_sessions_root(const fs::path& profile) { return profile / ".codex" / "sessions"; }

std::vector<CodexSessionFile> read_codex_sessions(const fs::path& profile, SystemTime now) {
  std::vector<CodexSessionFile> out;
  platform::walk_folders(codex_sessions_root(profile), kCodexMaxDepth, [&](const platform::FolderEntry& e) {
    // A link or junction is skipped whatever it points at.
    if (e.is_link || !e.is_file || e.path.extension() != ".jsonl") return;
    if (whole_seconds_between(e.modified, now) > static_cast<std::uint64_t>(kCodexRecentWindow.count())) return;
    CodexSessionFile record;
    record.path = e.path;
    record.modified = e.modified;
    if (auto head = platform::read_file_head(e.path, kCodexHeadBytes)) read_codex_identity(*head, record);
    out.push_back(std::move(record));
  });
  return out;
}

void read_codex_identity(std::string_view head, CodexSessionFile& record) {
  const std::string line = text::decode_utf8_lossy(head.substr(0, head.find('\n')));
  const auto first = json::parse(text::trim(line));
  if (!first) return;
  const json::Json* payload = json::get_object(*first, "payload");
  if (payload == nullptr) return;
  record.cwd = string_member(payload, "cwd");
  record.id = string_member(payload, "id");
  record.parent_thread_id = string_member(payload, "parent_thread_id");
  const json::Json* spawn = payload;
  for (std::string_view step : {"source", "subagent", "thread_spawn"}) {
    spawn = spawn != nullptr ? json::get_object(*spawn, step) : nullptr;
  }
  record.agent_nickname = string_member(spawn, "agent_nickname");
}

SessionInfo codex_session_info(const CodexSessionFile& record, const TranscriptTail& tail,
                               const std::set<std::string>& live_paths) {
  const std::string path = path_to_utf8(record.path);
  SessionInfo s;
  s.kind = AgentKind::codex;
  s.id = path;
  const std::optional<std::string_view> folder = record.cwd ? last_path_component(*record.cwd) : std::nullopt;
  s.title = std::string(folder.value_or("Codex"));
  s.snippet = tail.snippet;
  s.says = tail.says;
  s.model = tail.model;
  s.prompt = tail.prompt;
  s.agent_session_id = record.id.value_or(path);
  s.parent_session_id = record.parent_thread_id;
  s.nickname = record.agent_nickname;
  s.modified = record.modified;
  s.live = live_paths.contains(normalize_path(path));
  // Codex writes no turn ends the notch can trust, so its sessions never show as waiting.
  s.turn_ended = false;
  s.tool_in_flight = tail.tool_in_flight;
  return s;
}

}  // namespace kavel::monitor
