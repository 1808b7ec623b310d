#include "monitor/stats.h"

#include <algorithm>
#include <cmath>
#include <bitset>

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

void count_file(StatsCache& cache, const fs::path& path, SystemTime modified, const auto& read_minutes) {
  const auto it = cache.find(path.native());
  if (it != cache.end() && it->second.modified == modified) {
    it->second.seen = true;
    return;
  }
  auto minutes = read_minutes();
  if (!minutes) {
    // The old entry, if any, stays until a read succeeds.
    if (it != cache.end()) it->second.seen = true;
    return;
  }
  cache.insert_or_assign(path.native(), StatsCacheEntry{modified, std::move(*minutes), true});
}

void walk_root(StatsCache& cache, const fs::path& root, SystemTime now, StatsIo* io, const platform::FolderLister& list) {
  platform::walk_folders(root, kMaxDepth, [&](const platform::FolderEntry& e) {
    if (io != nullptr) ++io->listing_entries;
    if (e.is_link || !e.is_file || !platform::has_extension(e, ".jsonl")) return;
    if (e.modified <= now && now - e.modified > kWeek) return;
    count_file(cache, e.path, e.modified, [&] { return read_transcript_minutes(e.path, io); });
  }, list);
}

void count_opencode(StatsCache& cache, const fs::path& profile, SystemTime now, StatsIo* io) {
  const fs::path db = opencode_db_path(profile);
  std::optional<SystemTime> latest;
  for (const fs::path& p : {db, fs::path(db).replace_extension(".db-wal"), fs::path(db).replace_extension(".db-shm")}) {
    auto t = platform::modified_time(p);
    if (t && (!latest || *t > *latest)) latest = *t;
  }
  if (!latest || *latest > now || now - *latest > kWeek) return;
  count_file(cache, db, *latest, [&]() -> std::optional<std::vector<std::int64_t>> {
    auto conn = SqliteDb::open_read_only(db, kOpenCodeBusyTimeout);
    if (!conn) return std::nullopt;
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
                    const platform::FolderLister& list) {
  for (auto& [path, entry] : cache) entry.seen = false;
  walk_root(cache, profile / ".claude" / "projects", now, io, list);
  walk_root(cache, profile / ".codex" / "sessions", now, io, list);
  count_opencode(cache, profile, now, io);
  std::erase_if(cache, [](const auto& kv) { return !kv.second.seen; });
  MinuteWindow window(std::max<std::int64_t>(0, minute_index(now)));
  for (const auto& [path, entry] : cache) {
    for (std::int64_t m : entry.minutes) window.add(m);
  }
  return window.stats();
}

}  // namespace kavel::monitor
