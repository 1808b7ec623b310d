/*
 * Lists Codex session files and reads who each one is. A depth-limited walk opens every recent
 * .jsonl file and each older one a process names, and sets other older ones aside when some folder
 * wants sessions. Afterwards, folders still short of sessions take the newest of those. A cache
 * keyed by path and write time lets older files skip being opened again. read_codex_identity
 * parses a file's first line, and codex_session_info turns a record and its tail into a
 * SessionInfo.
 */
#include "monitor/codex_sessions.h"

#include <algorithm>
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

// Empty for a null object or a member that is missing or not a string; the string is copied out of
// the view.
std::optional<std::string> string_member(const json::Json* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  auto s = json::get_string(*object, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

fs::path codex_sessions_root(const fs::path& profile) { return profile / ".codex" / "sessions"; }

std::vector<CodexSessionFile> read_codex_sessions(const fs::path& profile, SystemTime now, const CodexWanted& wanted,
                                                  CodexIdentityCache* cache, const platform::FolderLister& list) {
  std::vector<CodexSessionFile> out;
  std::vector<CodexSessionFile> older;  // path and time only, not opened
  CodexIdentityCache kept;
  // Only older files are cacheable. A hit needs the same path and the same write time. Both hits
  // and fresh reads go into kept, which replaces the cache at the end, so entries not touched in
  // this call are dropped. Recent files are opened on every call and never enter the cache.
  const auto read_identity = [&](CodexSessionFile record, bool cacheable) {
    if (cacheable && cache != nullptr) {
      if (const auto it = cache->find(record.path); it != cache->end() && it->second.modified == record.modified) {
        kept.insert(*it);
        return it->second;
      }
    }
    // An unreadable head leaves the record with path and time only, and such a record is still
    // cached as read.
    if (auto head = platform::read_file_head(record.path, kCodexHeadBytes)) read_codex_identity(*head, record);
    if (cacheable && cache != nullptr) kept.insert_or_assign(record.path, record);
    return record;
  };

  platform::walk_folders(codex_sessions_root(profile), kCodexMaxDepth, [&](const platform::FolderEntry& e) {
    // A link or junction is skipped whatever it points at.
    if (e.is_link || !e.is_file || !platform::has_extension(e, ".jsonl")) return;
    // The limit is inclusive: with 21600 seconds, a file written exactly 21600 seconds ago is
    // recent, and one written 21601 seconds ago is not.
    const bool recent =
        whole_seconds_between(e.modified, now) <= static_cast<std::uint64_t>(kCodexRecentWindow.count());
    // An old file no process asks for is passed over without making its path.
    if (!recent && wanted.paths.empty() && wanted.folder_counts.empty()) return;
    CodexSessionFile record;
    record.path = e.path();
    record.modified = e.modified;
    if (recent) {
      out.push_back(read_identity(std::move(record), false));
    } else if (wanted.paths.contains(normalize_path(path_to_utf8(record.path)))) {
      out.push_back(read_identity(std::move(record), true));
    } else if (!wanted.folder_counts.empty()) {
      // An unopened older file's cache entry is still carried into kept, so it survives to later
      // ticks whether or not this call opens it.
      if (cache != nullptr) {
        if (const auto it = cache->find(record.path); it != cache->end() && it->second.modified == record.modified) {
          kept.insert(*it);
        }
      }
      older.push_back(std::move(record));
    }
  }, list);

  // A folder whose processes have fewer sessions than processes among the files listed so far takes the
  // newest older ones of that folder, opened newest first until every such folder has enough.
  std::map<std::string, std::size_t> missing;
  // Only records in the folder that no process names count. Example: a count of 2 with one such
  // record in out leaves 1 missing.
  for (const auto& [folder, n] : wanted.folder_counts) {
    std::size_t have = 0;
    for (const CodexSessionFile& r : out) {
      if (r.cwd && normalize_path(*r.cwd) == folder && !wanted.paths.contains(normalize_path(path_to_utf8(r.path)))) {
        ++have;
      }
    }
    if (have < n) missing[folder] = n - have;
  }
  // Equal times keep walk order.
  std::stable_sort(older.begin(), older.end(),
                   [](const CodexSessionFile& a, const CodexSessionFile& b) { return a.modified > b.modified; });
  for (CodexSessionFile& candidate : older) {
    if (missing.empty()) break;
    // The folder is known only after reading, so each candidate is read, or taken from the cache,
    // before it can be skipped. The loop stops once no folder is short.
    CodexSessionFile record = read_identity(std::move(candidate), true);
    if (!record.cwd) continue;
    const auto it = missing.find(normalize_path(*record.cwd));
    if (it == missing.end()) continue;
    out.push_back(std::move(record));
    if (--it->second == 0) missing.erase(it);
  }
  // Without a cache nothing is kept, and every older file is opened on each call.
  if (cache != nullptr) *cache = std::move(kept);
  return out;
}

void read_codex_identity(std::string_view head, CodexSessionFile& record) {
  // With no line feed, find gives npos and the whole head is parsed, so a first line cut off at
  // kCodexHeadBytes fails to parse.
  const std::string line = text::decode_utf8_lossy(head.substr(0, head.find('\n')));
  const auto first = json::parse(text::trim(line));
  if (!first) return;
  const json::Json* payload = json::get_object(*first, "payload");
  if (payload == nullptr) return;
  record.cwd = string_member(payload, "cwd");
  record.id = string_member(payload, "id");
  record.parent_thread_id = string_member(payload, "parent_thread_id");
  const json::Json* spawn = payload;
  // Walks payload.source.subagent.thread_spawn; a missing level leaves spawn null, so the nickname
  // stays absent.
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
  // The title is the last component of the working folder, or "Codex" when the folder is unknown.
  const std::optional<std::string_view> folder = record.cwd ? last_path_component(*record.cwd) : std::nullopt;
  s.title = std::string(folder.value_or("Codex"));
  s.snippet = tail.snippet;
  s.says = tail.says;
  s.model = tail.model;
  s.prompt = tail.prompt;
  // Without a thread id the path stands in as the session id, so such a record groups only by
  // itself.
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
