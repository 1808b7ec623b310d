#pragma once
// Liveness keys: texts naming what the running agent processes keep live. A normalised transcript path
// is live; "cwd#<folder>#<k>" and "oc#<folder>#<k>" stand for the k-th Claude Code or OpenCode process
// working in a folder without naming a transcript, so counting a folder's keys counts its processes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "monitor/codex_sessions.h"
#include "monitor/proc_scan.h"
#include "monitor/records.h"

namespace kavel::monitor {

using LiveKeys = std::set<std::string>;

LiveKeys collect_live_keys(const ProcScan& scan, std::span<const CodexSessionFile> codex_sessions);

// The normalised transcript paths that running Claude Code and Codex processes name.
std::set<std::string> collect_named_paths(const ProcScan& scan);

// The Codex session files this scan's processes keep live whatever their age: the named ones, and the
// newest of each folder in which Codex processes run naming none.
CodexWanted collect_codex_wanted(const ProcScan& scan);

// The sessions that the Codex processes of one working folder keep live when they name none: the
// folder's newest sessions that no other process names, one for each process there.
struct CodexFolderSessions {
  std::vector<ProcessId> pids;     // the folder's processes naming no session, in the order met
  std::vector<std::string> paths;  // normalised transcript paths, newest first
  bool operator==(const CodexFolderSessions&) const = default;
};
std::vector<CodexFolderSessions> collect_codex_folder_sessions(const ProcScan& scan,
                                                               std::span<const CodexSessionFile> codex_sessions);

// The Codex records whose `cwd`, normalised, equals `folder` (already normalised), in their order.
std::vector<CodexSessionFile> collect_codex_sessions_in_folder(std::span<const CodexSessionFile> codex_sessions,
                                                               const std::string& folder);

// Key -> how many consecutive scans have missed it (0 or 1).
using LiveKeyGrace = std::map<std::string, std::uint32_t>;

// Records this scan's keys and forgets keys missed twice in a row; returns the keys that count as
// live now: this scan's and those missed by this scan only. A process that a single scan fails to
// read so keeps its sessions live.
LiveKeys apply_live_key_grace(LiveKeyGrace& grace, const LiveKeys& keys);

struct LiveSets {
  std::set<std::string> live_paths;                         // normalised transcript paths
  std::map<std::string, std::size_t> claude_folder_counts;  // project folder name -> processes
  std::map<std::string, std::size_t> opencode_folder_counts;
  bool operator==(const LiveSets&) const = default;
};

// Each key goes to exactly one place: folder keys count towards their folder, the rest are paths.
LiveSets split_live_keys(const LiveKeys& keys);

}  // namespace kavel::monitor
