#pragma once
// Session discovery: every session worth showing this tick. Claude Code sessions are found on disk
// (one transcript per session, one folder per project, subagent transcripts in a folder beside each),
// Codex sessions come from the Codex reader's records and OpenCode sessions from its database. Old
// transcripts cost only their folder listing; only retained ones are opened.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/folder_cache.h"
#include "monitor/live_keys.h"
#include "monitor/records.h"
#include "platform/folders.h"
#include "util/time.h"

namespace kavel::monitor {

struct OpenCodeKept;

// Sessions not written for this long are dropped unless a running process serves them.
inline constexpr std::chrono::seconds kRetentionWindow{21'600};

// The daemon's name for the job that runs a transcript's session, if any.
using JobNameLookup = std::function<std::optional<std::string>(std::string_view transcript_path)>;

// What one pass cost, for benchmarks and tests.
struct DiscoveryIo {
  std::size_t folders_listed = 0;
  std::size_t listing_entries = 0;
  std::size_t tails_read = 0;
};

// Transcript tails kept from one pass to the next: a transcript whose size and last-write time (from
// its listing) are unchanged has the same tail, so it is not read again. Whatever a pass does not ask
// for is dropped, and every 20th pass reads everything afresh.
struct KeptTails {
  struct Kept {
    SystemTime modified{};
    std::uint64_t size = 0;
    TranscriptTail tail;
    std::uint64_t pass = 0;
  };
  std::unordered_map<std::filesystem::path::string_type, Kept> by_path;
  std::uint64_t pass = 0;
};

// What discovery keeps from one pass to the next over the kept folder listings of a FolderCache: which
// project folders need looking at whatever changes (those that showed sessions, links, names that cannot
// be found again), and the places of the others in the projects folder's listing by name, so that a pass
// finds the ones whose listings changed or that a process names without going through every one.
struct KeptProjects {
  ChangeMark mark;             // the changes looked at
  SystemTime looked_at{};      // the `now` of the last pass
  std::filesystem::path::string_type root;  // the projects folder
  std::vector<std::uint32_t> again;  // places in its listing, in order
  std::vector<std::pair<std::size_t, std::uint32_t>> by_name;  // hash of the lower-cased name, place; sorted
};

struct DiscoveryEnv {
  std::filesystem::path profile;
  JobNameLookup job_name;  // empty: no job names
  std::function<SystemTime()> clock = Clock::now;
  DiscoveryIo* io = nullptr;
  // The OpenCode records of the last read that succeeded, kept between passes: a read that fails gives
  // them again for a few passes. Without it a failed read gives no OpenCode sessions.
  OpenCodeKept* opencode_kept = nullptr;
  platform::FolderLister list;  // the tick's shared listings; empty: every folder listed afresh
  KeptTails* tails = nullptr;    // empty: every retained transcript read
  // The cache `list` comes from, with what the last pass over it kept: a pass looks only at the project
  // folders that can show sessions. Either empty: every project folder looked at.
  const FolderCache* folders = nullptr;
  KeptProjects* projects = nullptr;
};

// A transcript as the folder listing shows it.
struct TranscriptEntry {
  std::filesystem::path path;
  SystemTime modified{};
  std::uint64_t size = 0;
  bool operator==(const TranscriptEntry&) const = default;
};

// The entry when its extension is exactly "jsonl" (whatever kind of entry it is).
std::optional<TranscriptEntry> jsonl_file_entry(const platform::FolderEntry& entry);

// The last non-empty piece of a project folder's name split at "-"; the whole name when there is none.
std::string project_title(std::string_view project_folder);

// Every record's agent session id -> a copy of the record; on equal ids the later record wins.
std::map<std::string, SessionInfo> index_sessions_by_id(std::span<const SessionInfo> sessions);

// Groups Codex or OpenCode records into trees by their parent links: each root carries the rest of
// its group as subagents, newest first, and is live when any of them is (and then all of them are).
std::vector<SessionInfo> nest_by_parent(std::span<const SessionInfo> sessions);

// Kept when live, dated in the future, or written less than six hours before `now`.
bool is_retained(const SessionInfo& session, SystemTime now);

// The whole discovery, in display order (newest first by each session's latest time, its subagents'
// included). Never fails: whatever cannot be read gives fewer sessions.
std::vector<SessionInfo> discover_sessions(const LiveSets& live, std::span<const CodexSessionFile> codex_sessions,
                                           const DiscoveryEnv& env);

}  // namespace kavel::monitor
