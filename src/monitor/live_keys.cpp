/*
 * Turns a process scan into liveness keys: the transcript paths that Claude Code and Codex
 * processes name, one numbered folder key for each Claude Code or OpenCode process that names
 * none, and, for Codex processes naming none, the newest sessions of their folder that nobody else
 * names. apply_live_key_grace carries a key missed by a single scan on into the next one.
 * split_live_keys turns the keys back into paths and per-folder process counts, and that counting
 * works only because each process gets a distinct key.
 */
#include "monitor/live_keys.h"

#include <algorithm>

#include "monitor/path_keys.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {

namespace {

constexpr std::string_view kClaudeFolderKey = "cwd#";
constexpr std::string_view kOpenCodeFolderKey = "oc#";

// One key per process: the k-th process of a folder gets "<prefix><folder>#<k>".
void add_folder_keys(LiveKeys& keys, std::string_view prefix, const std::vector<ProcEntry>& entries) {
  // Numbers each folder's processes from 0 in scan order. For example, three entries in folder "a"
  // and one in "b" under "cwd#" give "cwd#a#0", "cwd#a#1", "cwd#a#2" and "cwd#b#0", so the set
  // holds all four instead of collapsing them.
  std::map<std::string, std::size_t> seen;
  for (const ProcEntry& e : entries) {
    const std::string folder = project_folder_name(e.path);
    const std::size_t k = seen[folder]++;
    keys.insert(std::string(prefix) + folder + "#" + std::to_string(k));
  }
}

}  // namespace

std::vector<CodexSessionFile> collect_codex_sessions_in_folder(std::span<const CodexSessionFile> codex_sessions,
                                                               const std::string& folder) {
  std::vector<CodexSessionFile> out;
  for (const CodexSessionFile& s : codex_sessions) {
    // A session with no cwd never matches, and only the cwd is normalised here, so `folder` must
    // already be normalised.
    if (s.cwd && normalize_path(*s.cwd) == folder) out.push_back(s);
  }
  return out;
}

std::set<std::string> collect_named_paths(const ProcScan& scan) {
  std::set<std::string> named;
  // Both lists are normalised, so two spellings of one transcript path give a single key.
  for (const auto* list : {&scan.claude_by_path, &scan.codex_by_path}) {
    for (const ProcEntry& e : *list) named.insert(normalize_path(e.path));
  }
  return named;
}

CodexWanted collect_codex_wanted(const ProcScan& scan) {
  CodexWanted wanted;
  wanted.paths = collect_named_paths(scan);
  // Each Codex process that names no session adds one to its normalised folder.
  for (const ProcEntry& e : scan.codex_by_folder) ++wanted.folder_counts[normalize_path(e.path)];
  return wanted;
}

std::vector<CodexFolderSessions> collect_codex_folder_sessions(const ProcScan& scan,
                                                               std::span<const CodexSessionFile> codex_sessions) {
  // The map gives folders in sorted order, and each folder's pids stay in scan order.
  std::map<std::string, std::vector<ProcessId>> pids_by_folder;
  for (const ProcEntry& e : scan.codex_by_folder) pids_by_folder[normalize_path(e.path)].push_back(e.pid);
  const std::set<std::string> named = collect_named_paths(scan);
  std::vector<CodexFolderSessions> out;
  for (auto& [folder, pids] : pids_by_folder) {
    std::vector<CodexSessionFile> sessions = collect_codex_sessions_in_folder(codex_sessions, folder);
    // Newest first; sessions with equal times keep their order from `codex_sessions`.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const CodexSessionFile& a, const CodexSessionFile& b) { return a.modified > b.modified; });
    CodexFolderSessions kept{std::move(pids), {}};
    // A session another process names is that process's, so it takes none of their places.
    for (const CodexSessionFile& s : sessions) {
      // Stops once every process has a session, and a folder with fewer free sessions than
      // processes simply gets fewer paths.
      if (kept.paths.size() == kept.pids.size()) break;
      // Normalised the same way as `named`, so the lookup compares like with like.
      std::string key = normalize_path(path_to_utf8(s.path));
      if (!named.contains(key)) kept.paths.push_back(std::move(key));
    }
    out.push_back(std::move(kept));
  }
  return out;
}

LiveKeys collect_live_keys(const ProcScan& scan, std::span<const CodexSessionFile> codex_sessions) {
  const std::set<std::string> named = collect_named_paths(scan);
  LiveKeys keys(named.begin(), named.end());
  add_folder_keys(keys, kClaudeFolderKey, scan.claude_by_folder);
  add_folder_keys(keys, kOpenCodeFolderKey, scan.opencode_by_folder);
  // Codex processes that name no transcript keep the newest sessions of their folder live, one each.
  for (const CodexFolderSessions& folder : collect_codex_folder_sessions(scan, codex_sessions)) {
    keys.insert(folder.paths.begin(), folder.paths.end());
  }
  return keys;
}

LiveKeys apply_live_key_grace(LiveKeyGrace& grace, const LiveKeys& keys) {
  // A key seen in this scan stays as it is. A key missed for the first time is marked 1 and kept,
  // and a key already marked 1 is erased. For example, a key seen in scan 1, missed in scan 2 and
  // missed in scan 3 is still live after scan 2 and gone after scan 3.
  for (auto it = grace.begin(); it != grace.end();) {
    if (keys.contains(it->first)) {
      ++it;
    } else if (it->second == 0) {
      it->second = 1;
      ++it;
    } else {
      it = grace.erase(it);
    }
  }
  // Sets every key of this scan to 0, which also clears the mark of a key that comes back after
  // one miss.
  for (const std::string& k : keys) grace[k] = 0;
  LiveKeys now;
  for (const auto& entry : grace) now.insert(now.end(), entry.first);
  return now;
}

LiveSets split_live_keys(const LiveKeys& keys) {
  LiveSets sets;
  for (const std::string& key : keys) {
    std::map<std::string, std::size_t>* counts = nullptr;
    std::string_view rest = key;
    if (text::starts_with(key, kClaudeFolderKey)) {
      counts = &sets.claude_folder_counts;
      rest.remove_prefix(kClaudeFolderKey.size());
    } else if (text::starts_with(key, kOpenCodeFolderKey)) {
      counts = &sets.opencode_folder_counts;
      rest.remove_prefix(kOpenCodeFolderKey.size());
    }
    if (counts == nullptr) {
      sets.live_paths.insert(key);
    } else {
      // Counts under the folder part, which runs up to the first '#': "cwd#a#2" leaves "a#2" and
      // counts one towards "a".
      ++(*counts)[std::string(rest.substr(0, rest.find('#')))];
    }
  }
  return sets;
}

}  // namespace kavel::monitor
