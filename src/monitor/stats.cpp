#include "monitor/stats.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "monitor/opencode.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr auto kWeek = seconds{604'800};
constexpr std::int64_t kWeekMillis = 604'800'000;
constexpr std::int64_t kWeekMinutes = 10'080;
constexpr int kMaxDepth = 8;

constexpr std::string_view kMessageMarkers[] = {
    "\"type\":\"user\"",          "\"type\":\"assistant\"",  "\"type\":\"user_message\"",
    "\"type\":\"agent_message\"", "\"role\":\"user\"",       "\"role\":\"assistant\"",
};

// A failed read gives nothing (not an empty list): the caller keeps what it had and tries again later.
std::optional<std::vector<std::int64_t>> read_transcript_minutes(const fs::path& path, StatsIo* io) {
  auto file = platform::SharedFile::open(path);
  if (!file) return std::nullopt;
  auto tail = platform::read_file_tail(*file, kStatsTailBytes);
  if (!tail) return std::nullopt;
  if (io != nullptr) {
    io->bytes_read += tail->bytes.size();
    ++io->files_read;
  }
  // Searched as read: what is looked for is plain ASCII, which invalid UTF-8 around it cannot change, and
  // a date holding anything but ASCII does not parse either way.
  return transcript_minutes(tail->bytes);
}

// The file's minutes, read again unless the cache holds them for this modification time; false when
// that read failed (what the cache held for the file, if anything, is then kept).
bool count_file(StatsCache& cache, const fs::path& path, SystemTime modified, const auto& read_minutes) {
  const auto it = cache.files.find(path.native());
  if (it != cache.files.end() && it->second.modified == modified) {
    it->second.seen = true;
    return true;
  }
  auto minutes = read_minutes();
  if (!minutes) {
    if (it != cache.files.end()) it->second.seen = true;
    return false;
  }
  cache.files.insert_or_assign(path.native(), StatsCacheEntry{modified, std::move(*minutes), true});
  return true;
}

// Whole seconds first: the clock difference itself would overflow for a time dated at the clock's very
// first moment (a file time from before 1677).
bool within_week(SystemTime modified, SystemTime now) {
  if (modified > now) return true;
  const std::uint64_t whole = whole_seconds_between(modified, now);
  const auto week = static_cast<std::uint64_t>(kWeek.count());
  return whole < week || (whole == week && now - modified <= kWeek);
}

void count_transcript(StatsCache& cache, const platform::FolderEntry& e, SystemTime now, StatsIo* io) {
  if (io != nullptr) ++io->listing_entries;
  if (e.is_link || !e.is_file || !platform::has_extension(e, ".jsonl")) return;
  if (!within_week(e.modified, now)) return;
  const fs::path path = e.path();
  if (count_file(cache, path, e.modified, [&] { return read_transcript_minutes(path, io); })) {
    cache.unread.erase(path.native());
  } else {
    cache.unread.insert_or_assign(path.native(), StatsCache::Unread{e.modified, true});
  }
}

void walk_root(StatsCache& cache, const fs::path& root, SystemTime now, StatsIo* io, const platform::FolderLister& list) {
  const auto count = [&](const platform::FolderEntry& e) { count_transcript(cache, e, now, io); };
  platform::walk_folders(root, kMaxDepth, count, list);
}

// Whether the database counts; its minutes are then in the cache, marked as seen.
bool count_opencode(StatsCache& cache, const fs::path& profile, SystemTime now, StatsIo* io) {
  // The times are those of the files SQLite itself opens: for a database reached through a link, the
  // file it leads to and the log and shared memory beside that one. The link's own time says nothing.
  auto conn = open_opencode_db(profile);
  if (!conn) return false;
  const auto files = conn->files();
  if (!files) return false;
  std::optional<SystemTime> latest;
  for (const fs::path* p : {&files->database, &files->log, &files->shared_memory}) {
    auto t = platform::target_modified_time(*p);
    if (t && (!latest || *t > *latest)) latest = *t;
  }
  if (!latest || *latest > now || !within_week(*latest, now)) return false;
  (void)count_file(cache, opencode_db_path(profile), *latest, [&]() -> std::optional<std::vector<std::int64_t>> {
    const std::int64_t now_ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    auto times = collect_opencode_message_times(*conn, now_ms - kWeekMillis);
    if (!times) return std::nullopt;
    if (io != nullptr) ++io->files_read;
    std::vector<std::int64_t> minutes;
    minutes.reserve(times->size());
    for (std::int64_t ms : *times) minutes.push_back(ms / 60'000);
    return minutes;
  });
  return true;
}

// The levels of `folder` below the one of `roots` it lies in, when that is within the depth walked.
std::optional<int> depth_below(const std::array<fs::path, 2>& roots, const platform::NativeText& folder) {
  for (const fs::path& root : roots) {
    const platform::NativeText& r = root.native();
    if (folder.size() < r.size() || folder.compare(0, r.size(), r) != 0) continue;
    if (folder.size() == r.size()) return 0;
    if (folder[r.size()] != fs::path::preferred_separator) continue;
    const auto depth = std::count(folder.begin() + static_cast<std::ptrdiff_t>(r.size()), folder.end(),
                                  fs::path::preferred_separator);
    if (depth > kMaxDepth) return std::nullopt;
    return static_cast<int>(depth);
  }
  return std::nullopt;
}

platform::NativeText folder_of(const platform::NativeText& path) {
  return path.substr(0, std::min(path.size(), path.rfind(fs::path::preferred_separator)));
}

// A pass over kept listings: only the folders whose listings changed since the last pass are looked at;
// in the others every file is as it was, and only the time that passed decides what still counts.
// The folders looked at are given back.
std::unordered_set<platform::NativeText> count_changes(StatsCache& cache, const std::array<fs::path, 2>& roots,
                                                       SystemTime now, StatsIo* io, const platform::FolderLister& list,
                                                       const FolderCache& kept) {
  for (const fs::path& root : roots) (void)list(root, true);  // kept as roots, and listed when new
  std::unordered_set<platform::NativeText> changed;
  for (std::uint64_t at = cache.mark.at; at < kept.change_mark().at; ++at) {
    const FolderChange& c = kept.change(at);
    const std::optional<int> depth = depth_below(roots, *c.folder);
    if (!depth) continue;
    changed.insert(*c.folder);
    const std::vector<platform::FolderEntry>* entries = kept.kept_listing(*c.folder);
    if (entries == nullptr) continue;
    for (const platform::FolderEntry& e : *entries) {
      // A folder met for the first time is listed now, which notes it among the changes still to look at.
      if (e.is_folder && !e.is_link && *depth < kMaxDepth) (void)list(e.path(), true);
      count_transcript(cache, e, now, io);
    }
  }
  for (auto& [path, unread] : cache.unread) {
    if (unread.seen || changed.contains(folder_of(path)) || !within_week(unread.modified, now)) continue;
    const fs::path file(path);
    unread.seen = true;
    (void)count_file(cache, file, unread.modified, [&] { return read_transcript_minutes(file, io); });
  }
  return changed;
}

}  // namespace

std::int64_t minute_index(SystemTime t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count() / 60;
}

std::vector<std::int64_t> transcript_minutes(std::string_view text) {
  static constexpr std::string_view kKey = "\"timestamp\":\"";
  std::vector<std::int64_t> minutes;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool message = std::any_of(std::begin(kMessageMarkers), std::end(kMessageMarkers),
                                     [&](std::string_view m) { return line.find(m) != std::string_view::npos; });
    if (!message) continue;
    const std::size_t at = line.find(kKey);
    if (at == std::string_view::npos) continue;
    const std::size_t value = at + kKey.size();
    const std::size_t quote = line.find('"', value);
    if (quote == std::string_view::npos) continue;
    if (auto t = parse_rfc3339(line.substr(value, quote - value))) minutes.push_back(minute_index(*t));
  }
  return minutes;
}

Result<std::vector<std::int64_t>> collect_opencode_message_times(const SqliteDb& db, std::int64_t cutoff_ms) {
  auto stmt = db.prepare(
      "SELECT time_created FROM message WHERE json_extract(data, '$.role') IN ('user', 'assistant') AND "
      "time_created >= ?1");
  if (!stmt) return stmt.error();
  if (auto bound = stmt->bind(1, cutoff_ms); !bound) return bound.error();
  std::vector<std::int64_t> times;
  while (true) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) break;
    if (auto v = stmt->column_int(0)) times.push_back(*v);
  }
  return times;
}

std::string active_text(std::size_t minutes) {
  if (minutes < 60) return std::to_string(minutes) + "m";
  return std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m";
}

namespace {

// The distinct minutes of the last 7 days, one bit each, the newest first.
class MinuteWindow {
 public:
  explicit MinuteWindow(std::int64_t now_minute) : now_(now_minute) {}
  void add(std::int64_t m) {
    const std::int64_t age = now_ - m;
    if (age >= 0 && age < kWeekMinutes) bits_[static_cast<std::size_t>(age)] = true;
  }
  Stats stats() const {
    std::size_t c5 = 0;
    std::size_t c24 = 0;
    std::size_t c7 = 0;
    for (std::size_t age = 0; age < bits_.size(); ++age) {
      if (!bits_[age]) continue;
      ++c7;
      if (age < 300) ++c5;
      if (age < 1440) ++c24;
    }
    const auto pct = [](std::size_t n, double whole) { return std::round(static_cast<double>(n) / whole * 100.0); };
    Stats s;
    s.h5_pct = pct(c5, 300.0);
    s.h5_active = active_text(c5);
    s.h24_pct = pct(c24, 1440.0);
    s.h24_active = active_text(c24);
    s.d7_pct = pct(c7, 10080.0);
    s.d7_active = active_text(c7);
    return s;
  }

 private:
  std::int64_t now_;
  std::bitset<kWeekMinutes> bits_;
};

}  // namespace

Stats stats_from_minutes(const std::vector<std::int64_t>& minutes, std::int64_t now_minute) {
  MinuteWindow window(now_minute);
  for (std::int64_t m : minutes) window.add(m);
  return window.stats();
}

Stats collect_stats(StatsCache& cache, const fs::path& profile, SystemTime now, StatsIo* io,
                    const platform::FolderLister& list, const FolderCache* kept) {
  const std::array<fs::path, 2> roots{profile / ".claude" / "projects", profile / ".codex" / "sessions"};
  // A clock set back can bring files back into the week, which only a look at every file finds.
  const bool follows = kept != nullptr && list && kept->knows_changes_since(cache.mark) && now >= cache.counted_at &&
                       cache.profile == profile.native();
  std::unordered_set<platform::NativeText> changed;
  if (follows) {
    changed = count_changes(cache, roots, now, io, list, *kept);
  } else {
    for (auto& [path, entry] : cache.files) entry.seen = false;
    cache.unread.clear();
    for (const fs::path& root : roots) walk_root(cache, root, now, io, list);
  }
  const platform::NativeText db = opencode_db_path(profile).native();
  (void)count_opencode(cache, profile, now, io);
  for (auto it = cache.files.begin(); it != cache.files.end();) {
    const platform::NativeText& path = it->first;
    bool keep = std::exchange(it->second.seen, false);
    // Not looked at by this pass: kept only when its folder's listing is as it was and the file, as
    // listed, is still within the week.
    if (!keep && follows && path != db && !changed.contains(folder_of(path))) {
      const auto unread = cache.unread.find(path);
      keep = within_week(unread != cache.unread.end() ? unread->second.modified : it->second.modified, now);
    }
    it = keep ? std::next(it) : cache.files.erase(it);
  }
  for (auto it = cache.unread.begin(); it != cache.unread.end();) {
    const bool seen = std::exchange(it->second.seen, false);
    const auto file = cache.files.find(it->first);
    const bool read = file != cache.files.end() && file->second.modified == it->second.modified;
    const bool unlisted = !seen && changed.contains(folder_of(it->first));
    it = read || unlisted || !within_week(it->second.modified, now) ? cache.unread.erase(it) : std::next(it);
  }
  MinuteWindow window(std::max<std::int64_t>(0, minute_index(now)));
  for (const auto& [path, entry] : cache.files) {
    for (std::int64_t m : entry.minutes) window.add(m);
  }
  cache.mark = kept != nullptr ? kept->change_mark() : ChangeMark{};
  cache.counted_at = now;
  cache.profile = profile.native();
  return window.stats();
}

}  // namespace kavel::monitor
