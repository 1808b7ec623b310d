/*
 * Checks the usage statistics at three levels. stats_from_minutes counts active minutes in 5-hour,
 * 24-hour and 7-day windows, transcript_minutes pulls message minutes out of JSONL text, and
 * collect_stats walks a temporary profile folder. The CollectStats fixture keeps a single
 * StatsCache across calls within a test, so later calls check that unchanged files are served from
 * the cache. File ages set with set_age decide whether a file counts as changed, and StatsIo
 * records how many files and bytes a pass actually read. The OpenCode cases write a SQLite
 * database directly to check how its rows are counted and how a locked or linked database is
 * handled.
 */
#include "monitor/stats.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "support/temp_folder.h"
#include "util/text.h"
#include "util/time.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;
using std::chrono::minutes;

// Dereferences without checking, so it is only given stamps that parse.
SystemTime at(std::string_view rfc3339) { return *parse_rfc3339(rfc3339); }

TEST(StatsFromMinutes, WindowsCountsPercentagesAndTexts) {
  // Values are minute indexes: each age is subtracted from now, so an age of -1 lies one minute in
  // the future.
  const std::int64_t now = 30'000'000;
  auto run = [&](std::vector<std::int64_t> ages) {
    std::vector<std::int64_t> ms;
    for (auto a : ages) ms.push_back(now - a);
    return stats_from_minutes(ms, now);
  };
  // Ages from, from+1, ..., from+count-1, one distinct minute each.
  auto range = [](std::int64_t from, std::int64_t count) {
    std::vector<std::int64_t> v;
    for (std::int64_t i = 0; i < count; ++i) v.push_back(from + i);
    return v;
  };
  // A message exactly 300 minutes old is outside 5 hours, inside 24; 10,079 counts for 7 days, 10,080 not.
  Stats s = run({300, 10'079, 10'080, -1});
  EXPECT_EQ(s.h5_active, "0m");
  EXPECT_EQ(s.h24_active, "1m");
  EXPECT_EQ(s.d7_active, "2m");

  struct Case {
    std::int64_t count;
    double h5_pct;
    const char* h5_text;
  };
  // Percentages are of the window's minutes rounded to whole numbers: 1 of 300 is 0.33 and gives
  // 0, 2 is 0.67 and gives 1, 59 is 19.7 and gives 20. Texts switch from "Nm" to "HhMm" at 60
  // minutes.
  const Case five_hours[] = {{1, 0.0, "1m"}, {2, 1.0, "2m"}, {59, 20.0, "59m"}, {60, 20.0, "1h0m"},
                             {150, 50.0, "2h30m"}, {300, 100.0, "5h0m"}};
  for (const auto& c : five_hours) {
    const Stats r = run(range(0, c.count));
    EXPECT_EQ(r.h5_pct, c.h5_pct) << c.count;
    EXPECT_EQ(r.h5_active, c.h5_text) << c.count;
  }
  // Ages from 2000 lie outside 24 hours (1,440 minutes) but inside the 10,080 minutes of a week:
  // 50 is 0.496% and gives 0, 51 is 0.506% and gives 1.
  const std::pair<std::int64_t, double> week[] = {{50, 0.0}, {51, 1.0}, {504, 5.0}};
  for (const auto& [count, pct] : week) EXPECT_EQ(run(range(2000, count)).d7_pct, pct) << count;
  // 185 minutes is 3 hours with 5 left over.
  EXPECT_EQ(active_text(185), "3h5m");
}

// Only lines marked as a user or assistant message, or as a Codex agent_message payload, are
// counted. The stamp needs a Z or an offset, and it may use a space instead of T, fractional
// seconds or a lowercase z. Seconds are dropped, so 10:00:30 counts as minute base. Lines with no
// marker, no offset or an unterminated stamp are skipped.
TEST(TranscriptMinutes, OnlyMessageLinesWithReadableTimestamps) {
  const std::string text =
      "{\"type\":\"user\",\"timestamp\":\"2025-06-01T10:00:30Z\"}\r\n"
      "{\"type\":\"assistant\",\"timestamp\":\"2025-06-01T12:01:00+02:00\"}\n"  // 10:01 UTC
      "{\"type\":\"summary\",\"timestamp\":\"2025-06-01T10:05:00Z\"}\n"         // no marker
      "{\"payload\":{\"type\":\"agent_message\"},\"timestamp\":\"2025-06-01 10:02:00.5z\"}\n"
      "{\"role\":\"user\",\"timestamp\":\"2025-06-01T10:03:00\"}\n"             // no offset
      "{\"role\":\"assistant\",\"timestamp\":\"2025-06-01T10:04:00Z";           // no closing quote
  const std::int64_t base = minute_index(at("2025-06-01T10:00:00Z"));
  EXPECT_EQ(transcript_minutes(text), (std::vector<std::int64_t>{base, base + 1, base + 2}));
}

// A transcript is searched as read: invalid UTF-8 anywhere, in a marker's line or inside a date, gives
// what its decoded text would give.
TEST(TranscriptMinutes, InvalidUtf8FindsWhatTheDecodedTextFinds) {
  const std::string bytes =
      "{\"type\":\"user\",\"text\":\"caf\xC3\",\"timestamp\":\"2025-06-01T10:00:30Z\"}\n"
      "\xFF{\"type\":\"assistant\",\"timestamp\":\"2025-06-01T10:01:00Z\"}\xE2\x82\n"
      "{\"type\":\"user\",\"timestamp\":\"2025-06-01T10:0\xC3\xA9:00Z\"}\n"
      "{\"type\":\"user\xC3\",\"timestamp\":\"2025-06-01T10:02:00Z\"}\n";
  const std::int64_t base = minute_index(at("2025-06-01T10:00:00Z"));
  EXPECT_EQ(transcript_minutes(bytes), (std::vector<std::int64_t>{base, base + 1}));
  // Reading the raw bytes must match reading the lossily decoded text.
  EXPECT_EQ(transcript_minutes(bytes), transcript_minutes(text::decode_utf8_lossy(bytes)));
}

class CollectStats : public ::testing::Test {
 protected:
  // Writes a file under the profile root and backdates its time by age, 60 seconds unless told
  // otherwise, so it looks settled.
  fs::path transcript(const fs::path& rel, const std::string& body, std::chrono::seconds age = std::chrono::seconds{60}) {
    auto p = profile.write(rel, body);
    kavel::testing::set_age(p, age);
    return p;
  }
  // One Claude-style user line carrying the given time.
  static std::string message_at(SystemTime t) {
    return "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(t) + "\"}\n";
  }
  TempFolder profile;
  StatsCache cache;
  // Taken once, so every message time and every pass within a test uses the same clock.
  SystemTime now = Clock::now();
};

TEST_F(CollectStats, OneMinuteCountsOnceAcrossAgentsAndFilesAreReadOnlyWhenChanged) {
  const SystemTime t = now - minutes{10};
  transcript(".claude/projects/p/a.jsonl", message_at(t) + message_at(t));
  transcript(".codex/sessions/2025/06/01/b.jsonl",
             "{\"type\":\"response_item\",\"payload\":{\"type\":\"user_message\"},\"timestamp\":\"" +
                 format_rfc3339(t) + "\"}\n" + message_at(now - minutes{20}));
  StatsIo io;
  // Minute t appears twice in one file and once in the Codex file, yet counts once; with now-20
  // that makes 2 minutes.
  Stats s = collect_stats(cache, profile.path(), now, &io);
  EXPECT_EQ(s.h5_active, "2m");
  EXPECT_EQ(io.files_read, 2u);

  StatsIo again;
  // Neither file changed, so the second pass reads nothing and takes the same result from the
  // cache.
  EXPECT_EQ(collect_stats(cache, profile.path(), now, &again), s);
  EXPECT_EQ(again.files_read, 0u);
  EXPECT_EQ(again.bytes_read, 0u);
}

TEST_F(CollectStats, OldDeepLinkedAndForeignFilesAreNotCounted) {
  const SystemTime t = now - minutes{5};
  // Eight days old, beyond the 7-day window, so the file is not even read.
  transcript(".claude/projects/p/old.jsonl", message_at(t), std::chrono::hours(24 * 8));
  // The extension match is case-sensitive, so an uppercase name is passed over.
  transcript(".claude/projects/p/notes.JSONL", message_at(t));
  // Depth 8 below the root is entered; depth 9 is not.
  transcript(".claude/projects/1/2/3/4/5/6/7/8/deep.jsonl", message_at(now - minutes{7}));
  transcript(".claude/projects/1/2/3/4/5/6/7/8/9/deeper.jsonl", message_at(now - minutes{9}));
  StatsIo io;
  const Stats s = collect_stats(cache, profile.path(), now, &io);
  EXPECT_EQ(s.d7_active, "1m");
  EXPECT_EQ(io.files_read, 1u);
  // Only deep.jsonl was read and cached; the old, misnamed and too-deep files leave no entry.
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(CollectStats, OnlyTheLastFourMebibytesAreRead) {
  std::string body = message_at(now - minutes{50});
  // Padding of exactly the tail size puts the older message before the part that is read.
  body.append(kStatsTailBytes, ' ');
  body += "\n" + message_at(now - minutes{40});
  transcript(".claude/projects/p/big.jsonl", body);
  StatsIo io;
  EXPECT_EQ(collect_stats(cache, profile.path(), now, &io).h5_active, "1m");
  // The read stops at the tail size, however large the file.
  EXPECT_EQ(io.bytes_read, kStatsTailBytes);
}

TEST_F(CollectStats, EntriesGoWhenTheirFileGoes) {
  const auto p = transcript(".claude/projects/p/a.jsonl", message_at(now - minutes{3}));
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "1m");
  fs::remove(p);
  // Removing the file takes its minutes out of the result and its entry out of the cache.
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "0m");
  EXPECT_TRUE(cache.empty());
}

// ASSERT in a void helper only ends this helper, not the calling test; err carries SQLite's
// message.
void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

TEST_F(CollectStats, OpenCodeMessagesCountAndALockedDatabaseKeepsWhatWasCounted) {
  const fs::path dir = profile / ".local/share/opencode";
  fs::create_directories(dir);
  const fs::path db_path = dir / "opencode.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.string().c_str(), &db), SQLITE_OK);
  exec(db, "CREATE TABLE message (id TEXT, time_created INTEGER, data TEXT)");
  // Milliseconds since the epoch, the unit the time_created column is read in.
  const auto ms = [&](minutes ago) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>((now - ago).time_since_epoch()).count());
  };
  // Only a and b count: the system role is not counted, a non-numeric time is skipped, and e is
  // eight days old.
  const std::string rows = "INSERT INTO message VALUES "
                           "('a', " + ms(minutes{5}) + ", '{\"role\":\"user\"}'),"
                           "('b', " + ms(minutes{6}) + ", '{\"role\":\"assistant\"}'),"
                           "('c', " + ms(minutes{7}) + ", '{\"role\":\"system\"}'),"
                           "('d', 'not a number', '{\"role\":\"user\"}'),"
                           "('e', " + ms(minutes{60 * 24 * 8}) + ", '{\"role\":\"user\"}')";
  exec(db, rows.c_str());
  // The database's time marks the change that prompts collect_stats to read it.
  kavel::testing::set_age(db_path, std::chrono::seconds{60});
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "2m");

  // Another program holds the database locked while it changes: what was counted stays.
  exec(db, ("INSERT INTO message VALUES ('f', " + ms(minutes{8}) + ", '{\"role\":\"user\"}')").c_str());
  // A newer time marks the file as changed, so the next pass tries to read it while it is locked.
  kavel::testing::set_age(db_path, std::chrono::seconds{30});
  exec(db, "BEGIN EXCLUSIVE");
  exec(db, "INSERT INTO message VALUES ('g', 0, '{}')");
  // f is not counted yet; the 2 minutes counted before are kept rather than lost.
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "2m");
  exec(db, "ROLLBACK");
  sqlite3_close(db);
  kavel::testing::set_age(db_path, std::chrono::seconds{20});
  // After unlocking, a newer time again marks a change, and the re-read counts a, b and f.
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "3m");
}

// opencode.db as a link to the database kept elsewhere: SQLite opens the file the link leads to and keeps
// its log beside that one, so those files' times tell when the database changed, never the link's own.
TEST_F(CollectStats, ALinkedOpenCodeDatabaseCountsByTheFilesSqliteOpens) {
#ifdef _WIN32
  GTEST_SKIP() << "a link's own time is set here with a Linux call";
#else
  // Reads write to the shared-memory file, which may take their time: the pass's own clock runs a little
  // ahead, so that no file's time lies after it.
  now = Clock::now() + minutes{1};
  const fs::path elsewhere = profile / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path target = elsewhere / "opencode.db";
  const fs::path link = profile / ".local/share/opencode/opencode.db";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(target.string().c_str(), &db), SQLITE_OK);
  // With WAL and automatic checkpoints off, new rows stay in the -wal file and the main file is
  // not rewritten, so only the log beside the database changes.
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA wal_autocheckpoint=0");
  exec(db, "CREATE TABLE message (id TEXT, time_created INTEGER, data TEXT)");
  const auto insert = [&](const char* id, minutes ago) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((now - ago).time_since_epoch()).count();
    exec(db, ("INSERT INTO message VALUES ('" + std::string(id) + "', " + std::to_string(ms) +
              ", '{\"role\":\"user\"}')")
                 .c_str());
  };
  insert("a", minutes{5});
  ASSERT_TRUE(fs::exists(elsewhere / "opencode.db-wal"));
  // AT_SYMLINK_NOFOLLOW sets a link's own time instead of its target's; UTIME_OMIT leaves the
  // access time alone.
  const auto set_own_age = [](const fs::path& p, std::chrono::seconds age) {
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - age).time_since_epoch());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when.count()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // All three SQLite files look a minute old, so the database is seen as written then.
  for (const char* name : {"opencode.db", "opencode.db-wal", "opencode.db-shm"}) {
    set_own_age(elsewhere / name, std::chrono::seconds{60});
  }
  // The link itself was made a month ago: the database it leads to was written a minute ago.
  set_own_age(link, std::chrono::hours{24 * 30});
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "1m");

  // A new message reaches only the log beside the database; the link, now recent, stays as it was.
  set_own_age(link, std::chrono::seconds{50});
  // A change to the link's time alone does not change the count.
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "1m");
  insert("b", minutes{6});
  // Only the log and shared-memory files get newer; that alone must cause the re-read that finds
  // b.
  for (const char* name : {"opencode.db-wal", "opencode.db-shm"}) set_own_age(elsewhere / name, std::chrono::seconds{10});
  EXPECT_EQ(collect_stats(cache, profile.path(), now).h5_active, "2m");
  sqlite3_close(db);
#endif
}

}  // namespace
}  // namespace kavel::monitor
