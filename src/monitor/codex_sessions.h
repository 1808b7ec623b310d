#pragma once
// Codex writes each session as a JSON-lines file in nested date folders under `.codex/sessions`. The
// first line of each file says which folder the session works in, its thread id, its parent thread
// (for subagents) and the subagent's nickname.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/records.h"
#include "platform/folders.h"
#include "util/time.h"

namespace kavel::monitor {

// The first line is read from at most this much of the file's start; a longer line does not parse.
inline constexpr std::size_t kCodexHeadBytes = 262'144;
// Folders up to this many levels below the root are listed; deeper ones are not entered.
inline constexpr int kCodexMaxDepth = 8;
// Files written longer ago than this are not listed.
inline constexpr std::chrono::seconds kCodexRecentWindow{21'600};

std::filesystem::path codex_sessions_root(const std::filesystem::path& profile);

// The older session files that running Codex processes keep live, and so must be listed whatever their
// age: those a process names, and for a folder in which processes run naming none, its newest ones.
struct CodexWanted {
  std::set<std::string> paths;                       // normalised transcript paths
  std::map<std::string, std::size_t> folder_counts;  // normalised working folder -> processes naming none
};

// Identities read from older session files, by path, so that a folder process that finds no session of
// its own does not have every old file opened again on every tick. An entry is reused while the file's
// last-write time is unchanged; entries of files no longer found are dropped.
using CodexIdentityCache = std::map<std::filesystem::path, CodexSessionFile>;

// The session files under the root written in the last six hours (or dated in the future), and the
// older ones `wanted` asks for, in the order the walk meets them (the older ones a folder asks for
// after the rest). Links and junctions are never followed. Never fails: what cannot be listed or read
// gives fewer records, or records without identity. Older files are opened only when wanted. Folders
// are listed through `list` (the tick's shared listings) when given.
std::vector<CodexSessionFile> read_codex_sessions(const std::filesystem::path& profile, SystemTime now,
                                                  const CodexWanted& wanted = {},
                                                  CodexIdentityCache* cache = nullptr,
                                                  const platform::FolderLister& list = {});

// Fills the identity fields of `record` from the start of its file (the bytes up to the first line
// feed); fields the first line does not carry as strings stay absent.
void read_codex_identity(std::string_view head, CodexSessionFile& record);

// The record of one Codex session: `live` when a running agent names its path.
SessionInfo codex_session_info(const CodexSessionFile& record, const TranscriptTail& tail,
                               const std::set<std::string>& live_paths);

}  // namespace kavel::monitor
