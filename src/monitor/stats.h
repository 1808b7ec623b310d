#pragma once
// Activity statistics: for the last 5 hours, 24 hours and 7 days, the minutes in which the user and
// any agent exchanged at least one message. Files are read again only when they changed.

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/folder_cache.h"
#include "monitor/records.h"
#include "monitor/sqlite.h"
#include "platform/folders.h"
#include "util/result.h"
#include "util/time.h"

namespace kavel::monitor {

inline constexpr std::size_t kStatsTailBytes = 4 * 1024 * 1024;

struct StatsCacheEntry {
  SystemTime modified{};
  std::vector<std::int64_t> minutes;  // minute indexes, any order, duplicates allowed
  bool seen = false;                  // counted by the pass under way
};

// What the statistics keep from one pass to the next: the minutes of every file counted, by the system's
// own path string, and where the kept folder listings stood when they were counted, so that a pass over
// kept listings looks only at the folders whose listings changed since.
struct StatsCache {
  std::unordered_map<std::filesystem::path::string_type, StatsCacheEntry> files;
  struct Unread {
    SystemTime modified{};  // as listed
    bool seen = false;
  };
  // Counted files whose last read failed (those the files above hold stay as they were read): read
  // again at every pass until it succeeds.
  std::unordered_map<std::filesystem::path::string_type, Unread> unread;
  ChangeMark mark;
  SystemTime counted_at{};  // the `now` of the last pass
  std::filesystem::path::string_type profile;  // the profile folder of the last pass

  std::size_t size() const { return files.size(); }
  bool empty() const { return files.empty(); }
};

// What one run cost, for benchmarks and tests.
struct StatsIo {
  std::uint64_t bytes_read = 0;
  std::size_t files_read = 0;
  std::size_t listing_entries = 0;
};

// One pass over the transcripts under the profile folder and the OpenCode database; the cache is
// updated in place. Never fails: whatever cannot be read counts no minutes. Folders are listed through
// `list` (the tick's shared listings) when given; with `kept`, the cache those listings come from, a pass
// that follows the last one looks only at the folders whose listings changed meanwhile.
Stats collect_stats(StatsCache& cache, const std::filesystem::path& profile, SystemTime now, StatsIo* io = nullptr,
                    const platform::FolderLister& list = {}, const FolderCache* kept = nullptr);

// Minutes since 1970-01-01 00:00 UTC, rounded toward zero.
std::int64_t minute_index(SystemTime t);

// The minutes of the message lines of a transcript text (plain substring tests, no JSON parsing). The
// text may be the file's bytes as read: invalid UTF-8 changes nothing of what is found.
std::vector<std::int64_t> transcript_minutes(std::string_view text);

// `time_created` (milliseconds) of the user and assistant messages created at or after `cutoff_ms`.
Result<std::vector<std::int64_t>> collect_opencode_message_times(const SqliteDb& db, std::int64_t cutoff_ms);

// The record for a set of minutes as seen at minute `now_minute`.
Stats stats_from_minutes(const std::vector<std::int64_t>& minutes, std::int64_t now_minute);

// "45m", "1h0m", "3h5m".
std::string active_text(std::size_t minutes);

}  // namespace kavel::monitor
