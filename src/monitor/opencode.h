#pragma once
// OpenCode keeps its sessions in an SQLite database (`session`, `message` and `part` tables, the last
// two carrying JSON documents). This reader lists the sessions that are recent or served by a running
// OpenCode process and condenses each one's newest parts the way the transcript reader condenses a
// transcript's tail. OpenCode may be writing the database meanwhile: it is only ever read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/records.h"
#include "monitor/sqlite.h"
#include "util/json.h"
#include "util/time.h"

namespace kavel::monitor {

// How long one statement step waits for OpenCode to release a lock.
inline constexpr std::chrono::milliseconds kOpenCodeBusyTimeout{250};
// Newest parts fetched per session; everything the row shows is normally among the last few.
inline constexpr std::size_t kOpenCodeMaxParts = 400;
// Sessions not updated for this long are shown only while a process serves them.
inline constexpr std::chrono::seconds kOpenCodeRecentWindow{21'600};
// Message times older than this never count as the session's last event.
inline constexpr std::int64_t kOpenCodeEventWindowMillis = 604'800'000;

// One row of the session query.
struct OpenCodeSessionRow {
  std::string id;
  std::optional<std::string> parent_id;
  std::string directory;
  std::string title;
  std::string slug;
  std::optional<std::string> model;
  std::int64_t time_updated = 0;  // milliseconds since 1970-01-01 UTC
  bool operator==(const OpenCodeSessionRow&) const = default;
};

// One row of the parts query: the message's and the part's JSON documents.
struct OpenCodePartRow {
  std::string mdata;
  std::string pdata;
  bool operator==(const OpenCodePartRow&) const = default;
};

// A working folder in `project_folder_name` form -> how many OpenCode processes run there.
using OpenCodeFolderCounts = std::map<std::string, std::size_t>;

// `.local/share/opencode/opencode.db` in the profile folder.
std::filesystem::path opencode_db_path(const std::filesystem::path& profile);

// The database opened for reading only, with the busy time-out; nothing when it is missing, cannot be
// opened, or its path cannot be handed over as text without changing it.
std::optional<SqliteDb> open_opencode_db(const std::filesystem::path& profile);

// A row whose columns are not of the expected types gives nothing.
std::optional<OpenCodeSessionRow> read_session_row(const SqliteStatement& row);
std::optional<OpenCodePartRow> read_message_row(const SqliteStatement& row);

// Milliseconds since 1970 as a system time; negative values are 1970-01-01, values beyond what the
// clock can hold are its last moment.
SystemTime opencode_time(std::int64_t millis);

// What a session's parts (newest first) say about it. Message times before `cutoff_millis` are
// ignored for the last event.
TranscriptTail opencode_tail(std::span<const OpenCodePartRow> rows, std::int64_t cutoff_millis);

// The tool detail shown for an OpenCode tool call (`input` is the call's `state.input`, or null).
std::string opencode_tool_detail(std::string_view tool_name, const json::Json* input);

// The record of one session with its tail.
SessionInfo opencode_session_info(const OpenCodeSessionRow& row, const TranscriptTail& tail, bool live);

// Every session that is recent or served by a running OpenCode process, in query order. Nothing when a
// query fails (OpenCode holding a lock past the busy time-out, a damaged or foreign database): the caller
// keeps what it read last rather than showing every OpenCode session as gone for a moment.
std::optional<std::vector<SessionInfo>> read_opencode_db(const SqliteDb& db,
                                                         const OpenCodeFolderCounts& opencode_folder_counts,
                                                         const std::function<SystemTime()>& clock = Clock::now);

// How many reads in a row may fail while the records of the last good one stand in for them. OpenCode
// holds its database locked for moments (a write, a checkpoint), and each statement waits 250 ms for it:
// a lock that outlasts three whole ticks (some ten seconds) is no such moment but a database this reader
// cannot read (a changed schema, a damaged file). Then the rows go rather than show that old picture on
// and on; while they stand in, their liveness comes from this tick's processes, so a stale snippet is the
// most they can show.
inline constexpr unsigned kOpenCodeKeptReads = 3;

// The records of the last read that succeeded, kept between ticks, and the failed reads since.
struct OpenCodeKept {
  std::vector<SessionInfo> records;
  unsigned failed_reads = 0;
};

// The OpenCode sessions of this tick from its read (nothing: the read failed). A good read replaces the
// kept records; a failed one gives them again for up to kOpenCodeKeptReads ticks, live by this tick's
// processes alone (the same rule as a read: the n newest kept sessions of a folder with n processes), and
// nothing after that.
std::vector<SessionInfo> opencode_sessions_of_tick(std::optional<std::vector<SessionInfo>> read, OpenCodeKept& kept,
                                                   const OpenCodeFolderCounts& opencode_folder_counts);

}  // namespace kavel::monitor
