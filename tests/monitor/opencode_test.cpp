/*
 * Tests the OpenCode reader. open_opencode_db and read_opencode_db turn a SQLite database under
 * the profile into SessionInfo rows, opencode_tail builds a TranscriptTail from one session's
 * message and part rows given newest first, and opencode_tool_detail picks the tool input that
 * says most. OpenCodeDb creates the session, message and part tables through SQLite itself. The
 * reader fixture opens a new connection for every read and passes folder process counts and a
 * fixed clock. Refresh ticks through build_ui_state show that after a failed read the last good
 * result stands in for up to kOpenCodeKeptReads failed reads in a row, while liveness follows each
 * tick's process scan.
 */
#include "monitor/opencode.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "control/mode_memory.h"
#include "monitor/refresh.h"
#include "support/temp_folder.h"
#include "util/json.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A database with the columns OpenCode's own tables carry, written by SQLite itself.
class OpenCodeDb {
 public:
  // Creates the tables at opencode_db_path(profile) in the given journal mode; WAL is chosen where
  // a live -wal file is wanted.
  explicit OpenCodeDb(const fs::path& profile, const char* journal_mode = "DELETE") {
    const fs::path path = opencode_db_path(profile);
    fs::create_directories(path.parent_path());
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
    exec(std::string("PRAGMA journal_mode=") + journal_mode);
    exec("CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT, directory TEXT, "
         "title TEXT, version TEXT, model TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
    exec("CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, "
         "data TEXT)");
    exec("CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, "
         "time_updated INTEGER, data TEXT)");
  }
  ~OpenCodeDb() { sqlite3_close(db_); }
  // Copying is deleted because two copies would close the same handle.
  OpenCodeDb(const OpenCodeDb&) = delete;
  OpenCodeDb& operator=(const OpenCodeDb&) = delete;

  // A failing statement is reported with SQLite's message and the SQL text, and the test goes on.
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
    sqlite3_free(err);
  }

  // The defaults make a complete row; a null parent_id or model leaves that column NULL.
  struct Session {
    std::string id = "ses_1";
    std::string directory = "C:\\work\\app";
    std::string title = "Fix the login";
    std::string slug = "brave-otter";
    const char* parent_id = nullptr;
    const char* model = nullptr;
    std::int64_t time_updated = 0;
  };
  void add_session(const Session& s) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO session (id, project_id, parent_id, slug, directory, title, version, "
                                 "model, time_created, time_updated) VALUES (?1, 'prj', ?2, ?3, ?4, ?5, '1', ?6, 0, ?7)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    // SQLITE_TRANSIENT makes SQLite copy each string, which matters for temporaries such as
    // `("msg_" + n).c_str()` that end before the step runs.
    sqlite3_bind_text(st, 1, s.id.c_str(), -1, SQLITE_TRANSIENT);
    // A parameter left unbound is NULL, so skipping the bind stores NULL.
    if (s.parent_id != nullptr) sqlite3_bind_text(st, 2, s.parent_id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, s.slug.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, s.directory.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, s.title.c_str(), -1, SQLITE_TRANSIENT);
    if (s.model != nullptr) sqlite3_bind_text(st, 6, s.model, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 7, s.time_updated);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  // One message with one part; parts are ordered by `created`, newest first.
  void add_part(const std::string& session, const std::string& mdata, const std::string& pdata, std::int64_t created) {
    // A running count gives each message and its part a matching id pair, msg_n and prt_n.
    const std::string n = std::to_string(++count_);
    sqlite3_stmt* st = nullptr;
    // The creation time fills both time columns of the message, and likewise of the part.
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO message VALUES (?1, ?2, ?3, ?3, ?4)", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, ("msg_" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, created);
    sqlite3_bind_text(st, 4, mdata.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO part VALUES (?1, ?2, ?3, ?4, ?4, ?5)", -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, ("prt_" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, ("msg_" + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 4, created);
    sqlite3_bind_text(st, 5, pdata.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

 private:
  sqlite3* db_ = nullptr;
  int count_ = 0;
};

// The JSON of a text part, as stored in part.data.
std::string text_part(const std::string& text) {
  return json::Json{{"type", "text"}, {"text", text}}.dump();
}
// The JSON of a message: its role, its creation time in milliseconds, and modelID only when one is
// given.
std::string message(const std::string& role, std::int64_t created, const std::string& model = "") {
  json::Json m{{"role", role}, {"time", {{"created", created}}}};
  if (!model.empty()) m["modelID"] = model;
  return m.dump();
}

class OpenCodeReader : public ::testing::Test {
 protected:
  // Milliseconds since the epoch, the unit of time_updated.
  std::int64_t ms(SystemTime t) const {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
  }
  // Opens a new connection for each read. A missing database gives no sessions, and a failed read
  // (nullopt) becomes an empty list.
  std::vector<SessionInfo> read(const OpenCodeFolderCounts& counts = {}) const {
    auto conn = open_opencode_db(profile.path());
    if (!conn) return {};
    return read_opencode_db(*conn, counts, [this] { return now; }).value_or(std::vector<SessionInfo>{});
  }

  // Refresh ticks on the profile with OpenCode running in /w while `running` says so.
  RefreshEnv ticks_env(const bool* running = nullptr) {
    RefreshEnv env;
    env.profile = profile.path();
    env.clock = [this] { return now; };
    env.scan = [running](platform::ProcessTable&) {
      ProcScan scan;
      // A null `running` means one OpenCode process is always seen in /w.
      if (running == nullptr || *running) scan.opencode_by_folder.push_back({"/w", 900});
      return scan;
    };
    env.power = [] { return std::nullopt; };
    env.daemon = DaemonView{[](const std::string&) { return false; }, [](const std::string&) { return std::nullopt; }};
    env.modes = &modes;
    return env;
  }

  control::ModeMemory modes;
  kavel::testing::TempFolder profile;
  // Whole milliseconds, as the database stores them, so that ages come out exact.
  SystemTime now = std::chrono::time_point_cast<milliseconds>(Clock::now());
};

TEST_F(OpenCodeReader, RecentOrLiveSessionsAreListedInQueryOrder) {
  OpenCodeDb db(profile.path());
  // fresh is 1 s inside six hours, stale sits exactly on the limit and is dropped, and stale-live
  // is 48 h old but its folder has a process. A negative time and an archived row are dropped.
  // Results keep the query's order, so future, though newest, comes last.
  db.add_session({.id = "fresh", .directory = "/w/a", .time_updated = ms(now - seconds{21'599})});
  db.add_session({.id = "stale", .directory = "/w/b", .time_updated = ms(now - seconds{21'600})});
  db.add_session({.id = "stale-live", .directory = "/w/c", .time_updated = ms(now - hours{48})});
  db.add_session({.id = "future", .directory = "/w/a", .time_updated = ms(now + hours{1})});
  db.add_session({.id = "before-1970", .directory = "/w/d", .time_updated = -5});
  db.add_session({.id = "archived", .directory = "/w/a", .time_updated = ms(now)});
  db.exec("UPDATE session SET time_archived = 1 WHERE id = 'archived'");

  // `-w-c` is the folder key of /w/c: each slash becomes a dash.
  const auto sessions = read({{"-w-c", 1}});
  std::vector<std::pair<std::string, bool>> got;
  for (const SessionInfo& s : sessions) got.emplace_back(s.agent_session_id, s.live);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"fresh", false}, {"stale-live", true}, {"future", false}}));
}

TEST_F(OpenCodeReader, TheNewestSessionsOfAFolderAreLiveAndQueryOrderBreaksTies) {
  OpenCodeDb db(profile.path());
  const auto t = ms(now - hours{1});
  // Counts claim a folder's newest sessions. tie-first and tie-second share a time, and with one
  // slot the first in query order wins; a count above the number of sessions makes all of them
  // live.
  db.add_session({.id = "older", .directory = "/w/app", .time_updated = t - 5000});
  db.add_session({.id = "tie-first", .directory = "/w/app", .time_updated = t});
  db.add_session({.id = "tie-second", .directory = "/w/app", .time_updated = t});
  db.add_session({.id = "elsewhere", .directory = "/w/other", .time_updated = t + 9000});
  // The folder key must equal the session's folder exactly: "-W-app" names no folder here.
  for (const auto& [counts, live] : std::vector<std::pair<OpenCodeFolderCounts, std::vector<std::string>>>{
           {{{"-w-app", 2}}, {"tie-first", "tie-second"}},
           {{{"-w-app", 1}}, {"tie-first"}},
           {{{"-w-app", 7}}, {"older", "tie-first", "tie-second"}},
           {{{"-W-app", 2}, {"-w-none", 3}}, {}},
       }) {
    std::vector<std::string> got;
    for (const SessionInfo& s : read(counts)) {
      if (s.live) got.push_back(s.agent_session_id);
    }
    EXPECT_EQ(got, live) << counts.begin()->first << " " << counts.begin()->second;
  }
}

TEST_F(OpenCodeReader, SessionFieldsComeFromTheSessionRow) {
  OpenCodeDb db(profile.path());
  const auto t = ms(now - seconds{30});
  // ses_1's model is JSON, and its id is used. ses_2's model is not JSON, so it comes from the
  // newest assistant message. ses_3's JSON model has an empty string id.
  db.add_session({.id = "ses_1", .directory = "C:\\work\\app", .title = std::string(100, 'x'), .slug = "brave-otter",
                  .parent_id = "ses_0", .model = R"({"id":"gpt-9","providerID":"local"})", .time_updated = t});
  db.add_session({.id = "ses_2", .directory = "/", .title = "   ", .slug = "", .model = "gpt-9 (not JSON)",
                  .time_updated = t});
  db.add_session({.id = "ses_3", .directory = "/home/ana/notes", .title = "  Two\r\nlines  ", .model = R"({"id":""})",
                  .time_updated = t});
  db.add_part("ses_1", message("assistant", t, "from-messages"), text_part("Done."), t);
  db.add_part("ses_2", message("assistant", t, "from-messages"), text_part("Done."), t);
  db.add_part("ses_3", message("assistant", t, "from-messages"), text_part("Done."), t);

  const auto sessions = read();
  ASSERT_EQ(sessions.size(), 3u);
  const SessionInfo& a = sessions[0];
  // The id joins a prefix, the folder key and the session id with #.
  EXPECT_EQ(a.id, "opencode#C--work-app#ses_1");
  EXPECT_EQ(a.kind, AgentKind::opencode);
  EXPECT_EQ(a.title, "app");
  // A long title is cut to 90 characters followed by a marker.
  EXPECT_EQ(a.task_title, std::string(90, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(a.nickname, "brave-otter");
  EXPECT_EQ(a.parent_session_id, "ses_0");
  EXPECT_EQ(a.model, "gpt-9");
  EXPECT_EQ(a.modified, opencode_time(t));
  EXPECT_EQ(a.says, "Done.");
  EXPECT_TRUE(a.turn_ended);

  const SessionInfo& b = sessions[1];
  // A directory of / has no last component, so the title falls back to "OpenCode"; a blank title
  // and an empty slug come out empty and absent.
  EXPECT_EQ(b.title, "OpenCode");
  EXPECT_EQ(b.task_title, "");
  EXPECT_EQ(b.nickname, std::nullopt);
  EXPECT_EQ(b.parent_session_id, std::nullopt);
  EXPECT_EQ(b.model, "from-messages");

  const SessionInfo& c = sessions[2];
  EXPECT_EQ(c.title, "notes");
  // CR and LF each become a space and both ends are trimmed, so "  Two\r\nlines  " gives "Two
  // lines".
  EXPECT_EQ(c.task_title, "Two  lines");
  EXPECT_EQ(c.model, "");  // a string id wins even when empty
}

TEST_F(OpenCodeReader, RowsOfUnexpectedTypesAreSkippedOneByOne) {
  OpenCodeDb db(profile.path());
  const std::string t = std::to_string(ms(now - seconds{60}));
  // Declared types only suggest: SQLite stores whatever it is given, so every column may hold anything.
  db.exec("INSERT INTO session (id, parent_id, slug, directory, title, model, time_updated) VALUES "
          "('good', NULL, 's', '/w', 't', NULL, " + t + "),"
          "(x'6964', NULL, 's', '/w', 't', NULL, " + t + "),"
          "('text-time', NULL, 's', '/w', 't', NULL, 'yesterday'),"
          "('real-time', NULL, 's', '/w', 't', NULL, " + t + ".5),"
          "('null-time', NULL, 's', '/w', 't', NULL, NULL),"
          "('blob-title', NULL, 's', '/w', x'6869', NULL, " + t + "),"
          "('null-slug', NULL, NULL, '/w', 't', NULL, " + t + "),"
          "('blob-parent', x'37', 's', '/w', 't', NULL, " + t + "),"
          "('blob-model', NULL, 's', '/w', 't', x'37', " + t + ")");
  // m2 to m4 have NULL, broken or blob data, so their parts are not taken as the prompt. m1's
  // newer parts p5 (blob data) and p6 (blank text) give no prompt either.
  db.exec("INSERT INTO message VALUES ('m1', 'good', 1, 1, '" + message("user", ms(now) - 60'000) + "'),"
          "('m2', 'good', 2, 2, NULL), ('m3', 'good', 3, 3, '{not json'), ('m4', 'good', 4, 4, x'7b7d')");
  db.exec("INSERT INTO part VALUES ('p1', 'm1', 'good', 1, 1, '" + text_part("the real prompt") + "'),"
          "('p2', 'm2', 'good', 2, 2, '" + text_part("null message") + "'),"
          "('p3', 'm3', 'good', 3, 3, '" + text_part("broken message") + "'),"
          "('p4', 'm4', 'good', 4, 4, '" + text_part("blob message") + "'),"
          "('p5', 'm1', 'good', 5, 5, x'7b7d'),"
          "('p6', 'm1', 'good', 6, 6, ' {\"type\":\"text\",\"text\":\"  \"} ')");

  const auto sessions = read();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].agent_session_id, "good");
  EXPECT_EQ(sessions[0].prompt, "the real prompt");
  // last_event comes from the creation time inside m1's JSON, not from the row's time columns,
  // which hold 1.
  EXPECT_EQ(sessions[0].last_event, opencode_time(ms(now) - 60'000));
}

TEST_F(OpenCodeReader, OnlyTheNewestFourHundredPartsAreRead) {
  OpenCodeDb db(profile.path());
  const auto t = ms(now - seconds{10});
  // Each session gets 450 parts, with the one user text at position 400 or 401 counted from the
  // newest; only position 400 is within reach.
  for (const auto& [id, prompt_position] : {std::pair{"within", 400}, std::pair{"beyond", 401}}) {
    db.add_session({.id = id, .directory = "/w", .time_updated = t});
    // Position 1 is the newest part; only the one at `prompt_position` carries a user text.
    db.exec("BEGIN");
    for (int pos = 450; pos >= 1; --pos) {
      // Creation times fall as the position grows, so position 1 is the newest.
      const bool prompt = pos == prompt_position;
      db.add_part(id, message(prompt ? "user" : "tool", t - pos),
                  prompt ? text_part("the prompt") : R"({"type":"step-start"})", t - pos);
    }
    db.exec("COMMIT");
  }
  static_assert(kOpenCodeMaxParts == 400);
  const auto sessions = read();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].prompt, "the prompt");
  EXPECT_EQ(sessions[1].prompt, "");
}

TEST_F(OpenCodeReader, SessionIdsReachTheQueryAsBoundValues) {
  OpenCodeDb db(profile.path());
  const auto t = ms(now - seconds{10});
  // The id contains quotes and SQL comment text; only as a bound value does it select just this
  // session's own part.
  const std::string id = "ses'1\" OR 1=1 --";
  db.add_session({.id = id, .directory = "/w", .time_updated = t});
  db.add_session({.id = "other", .directory = "/w", .time_updated = t});
  db.add_part(id, message("user", t), text_part("mine"), t);
  db.add_part("other", message("user", t), text_part("not mine"), t + 1);
  const auto sessions = read();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].prompt, "mine");
  // The quotes of the id are kept as they are, after the folder key.
  EXPECT_EQ(sessions[0].id, "opencode#-w#" + id);
}

TEST_F(OpenCodeReader, ADatabaseInWalModeIsReadWhileItsWriterKeepsItOpen) {
  OpenCodeDb db(profile.path(), "WAL");
  // With automatic checkpoints off the rows stay in the -wal file, so the read must see them
  // through the log and the -shm file.
  db.exec("PRAGMA wal_autocheckpoint=0");
  const auto t = ms(now - seconds{10});
  db.add_session({.id = "in-wal", .directory = "/w", .time_updated = t});
  db.add_part("in-wal", message("user", t), text_part("still in the log"), t);
  const fs::path path = opencode_db_path(profile.path());
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
  ASSERT_TRUE(fs::exists(path.string() + "-shm"));
  ASSERT_GT(fs::file_size(path.string() + "-wal"), 0u);

  const auto sessions = read();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].prompt, "still in the log");
  // Reading never writes: the log is still there, unmerged.
  EXPECT_GT(fs::file_size(path.string() + "-wal"), 0u);
}

TEST_F(OpenCodeReader, ADatabaseLockedByAnotherConnectionIsAFailedRead) {
  OpenCodeDb db(profile.path());
  const auto t = ms(now - seconds{10});
  db.add_session({.id = "s", .directory = "/w", .time_updated = t});
  // An exclusive transaction with a pending write keeps readers out; the read must return nullopt
  // rather than rows.
  db.exec("BEGIN EXCLUSIVE");
  db.exec("UPDATE session SET title = 'changing'");
  {
    auto conn = open_opencode_db(profile.path());
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(read_opencode_db(*conn, {}), std::nullopt);
  }
  // After the rollback the same database can be read again.
  db.exec("ROLLBACK");
  EXPECT_EQ(read().size(), 1u);
}

// A rollback-journal database that OpenCode holds locked for a moment keeps the sessions of the last
// tick, and the agent does not read as done meanwhile.
TEST_F(OpenCodeReader, ATickThatCannotReadTheDatabaseKeepsTheLastTicksSessions) {
  OpenCodeDb db(profile.path());
  db.add_session({.id = "ses_1", .directory = "/w", .time_updated = ms(now - seconds{10})});
  db.add_part("ses_1", message("assistant", ms(now - seconds{10})), text_part("Working on it."), ms(now - seconds{10}));
  const RefreshEnv env = ticks_env();
  RefreshState state;

  // The first tick reads the database and, with a process in /w, shows ses_1 as live.
  UiState s = build_ui_state(state, env).state;
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_live);

  db.exec("BEGIN EXCLUSIVE");
  db.exec("UPDATE session SET title = 'changing'");
  // Each tick moves the clock on by 3 s.
  now += seconds{3};
  s = build_ui_state(state, env).state;
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].says, "Working on it.");
  EXPECT_TRUE(s.sessions[0].is_live);
  // `opencode` is the status text of the agent; a failed read must not turn it into "done".
  EXPECT_NE(s.opencode, "done");
  db.exec("ROLLBACK");

  // The next read that succeeds is what counts again.
  db.exec("DELETE FROM session");
  now += seconds{3};
  EXPECT_TRUE(build_ui_state(state, env).state.sessions.empty());
}

// An upgrade of OpenCode renames a column, so that no read succeeds any more, and its process ends: the
// records of the last good read stand in for a few ticks, but whether a session is live (and so shown)
// comes from each tick's own processes, and after those few ticks the rows go whatever runs.
TEST_F(OpenCodeReader, KeptRecordsOfAnUnreadableDatabaseFollowTheProcessesAndStandInForAFewTicks) {
  OpenCodeDb db(profile.path());
  db.add_session({.id = "ses_1", .directory = "/w", .time_updated = ms(now - seconds{10})});
  db.add_part("ses_1", message("assistant", ms(now - seconds{10})), text_part("Working on it."), ms(now - seconds{10}));
  bool running = true;
  const RefreshEnv env = ticks_env(&running);
  RefreshState state;
  const auto tick = [&] {
    now += seconds{3};
    return build_ui_state(state, env).state;
  };
  UiState s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_live);

  // Renaming slug breaks the reader's query, so every read after this fails.
  db.exec("ALTER TABLE session RENAME COLUMN slug TO handle");
  running = false;
  s = tick();  // the one scan a process may be missing from keeps it
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_live);
  EXPECT_TRUE(tick().sessions.empty()) << "its process is gone, and with it the row";
  running = true;  // OpenCode started again in the folder
  // On the third failed read the kept records show again, since a process is back.
  s = tick();
  ASSERT_EQ(s.sessions.size(), 1u) << "the kept records still stand in";
  EXPECT_EQ(s.sessions[0].says, "Working on it.");
  EXPECT_TRUE(s.sessions[0].is_live);
  static_assert(kOpenCodeKeptReads == 3);
  EXPECT_TRUE(tick().sessions.empty()) << "a fourth failed read in a row: no picture of an old tick any more";
  EXPECT_TRUE(tick().sessions.empty());

  // Restoring the column makes the next read succeed, which ends the run of failures.
  db.exec("ALTER TABLE session RENAME COLUMN handle TO slug");
  s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_live);
}

// Another program's FIFO, device or folder where the database or its -wal or -shm file should be: SQLite
// would wait in its open (or first read) for a writer that never comes, and the refresh and the dump
// with it. Each reads as no database, at once.
TEST_F(OpenCodeReader, ADatabaseFileThatIsNoRegularFileReadsAsNone) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and device files are Linux files";
#else
  const fs::path path = opencode_db_path(profile.path());
  struct Case {
    const char* what;
    std::string target;  // what stands in a file's place
    bool fifo;
  };
  // In the terminal case the database path becomes a link to /dev/tty.
  const Case cases[] = {
      {"the database is a FIFO", path.string(), true},
      {"its log is a FIFO", path.string() + "-wal", true},
      {"its shared memory is a FIFO", path.string() + "-shm", true},
      {"the database is a folder", path.string(), false},
      {"the database is a terminal", path.string(), false},
  };
  for (const Case& c : cases) {
    // Every case starts from a newly written WAL database and then replaces one of its files.
    fs::remove_all(path.parent_path());
    {
      OpenCodeDb db(profile.path(), "WAL");
      db.add_session({.id = "s", .directory = "/w", .time_updated = ms(now)});
    }
    // The file goes first because mkfifo, create_directory and create_symlink do not replace an
    // existing name.
    fs::remove(c.target);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.target.c_str(), 0600), 0) << c.what;
    } else if (std::string_view(c.what).ends_with("folder")) {
      fs::create_directory(c.target);
    } else {
      fs::create_symlink("/dev/tty", c.target);
    }
    // The read runs on a detached thread so that a hang shows as a timeout instead of stopping the
    // test; the promise is shared so that it outlives the thread's stack frame.
    auto done = std::make_shared<std::promise<std::vector<SessionInfo>>>();
    auto read_back = done->get_future();
    std::thread([this, done] { done->set_value(read()); }).detach();
    const bool answered = read_back.wait_for(seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << c.what << ": the read is still waiting";
    if (!answered) {
      // Lets the blocked open go, so the test can end.
      const int writer = ::open(c.target.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      // Waits for the released read to end before the next case removes its files.
      read_back.wait();
      continue;
    }
    EXPECT_TRUE(read_back.get().empty()) << c.what;
  }
#endif
}

TEST_F(OpenCodeReader, MissingOrForeignDatabasesGiveNoSessions) {
  // open_opencode_db opens only an existing file; the check that follows shows that it created
  // none.
  EXPECT_FALSE(open_opencode_db(profile.path()).has_value());
  EXPECT_FALSE(fs::exists(opencode_db_path(profile.path())));  // never created

  // First a text file where the database should be, then a real database that lacks the expected
  // columns: both give no sessions.
  profile.write(".local/share/opencode/opencode.db", "this is not a database at all, just some text");
  EXPECT_TRUE(read().empty());

  fs::remove(opencode_db_path(profile.path()));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(opencode_db_path(profile.path()).string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE session (id TEXT, time_updated INTEGER)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(read().empty());
}

// The tail of one session, from rows given newest first.
class OpenCodeTail : public ::testing::Test {
 protected:
  // Appends one row; the first row added is the newest.
  void add(const std::string& role, std::int64_t created, const json::Json& part, const std::string& model = "") {
    rows.push_back({message(role, created, model), part.dump()});
  }
  TranscriptTail tail() const { return opencode_tail(rows, cutoff); }

  // A fixed time in milliseconds; cutoff lies kOpenCodeEventWindowMillis before it.
  std::int64_t now_ms = 1'750'000'000'000;
  std::int64_t cutoff = now_ms - kOpenCodeEventWindowMillis;
  std::vector<OpenCodePartRow> rows;
};

TEST_F(OpenCodeTail, TheNewestUserOrAssistantMessageSetsTheLastEventAndTheTurn) {
  // The user message, 1 h ago, is newer than the assistant's, so the turn is open and the older
  // reply is no answer to it.
  add("user", now_ms - 3'600'000, {{"type", "text"}, {"text", "please fix it"}});
  add("assistant", now_ms - 3'700'000, {{"type", "text"}, {"text", "Fixed."}}, "big-model");
  auto t = tail();
  EXPECT_EQ(t.last_event, opencode_time(now_ms - 3'600'000));
  EXPECT_FALSE(t.turn_ended);
  EXPECT_EQ(t.prompt, "please fix it");
  EXPECT_EQ(t.snippet, "Fixed.");  // never from the user's own text
  // The agent's text came before the user's newer message: it says nothing to it.
  EXPECT_EQ(t.says, "");
  EXPECT_EQ(t.model, "big-model");

  // Without the user row the assistant's reply is the newest, so the turn ends and its text
  // becomes what the session says.
  rows.erase(rows.begin());
  t = tail();
  EXPECT_EQ(t.last_event, opencode_time(now_ms - 3'700'000));
  EXPECT_TRUE(t.turn_ended);
  EXPECT_EQ(t.says, "Fixed.");
}

TEST_F(OpenCodeTail, TheNewestMessageDecidesTheTurnWhateverItsTime) {
  const auto text = json::Json{{"type", "text"}, {"text", "Done it."}};
  const struct {
    const char* created;  // of the newest, a user message
  } cases[] = {{"1750000000000.5"}, {"\"1750000000000\""}, {"null"}, {"-1"}, {"9223372036854775808"}};
  for (const auto& c : cases) {
    rows.clear();
    rows.push_back({std::string(R"({"role":"user","time":{"created":)") + c.created + "}}",
                    json::Json{{"type", "text"}, {"text", "and now the tests"}}.dump()});
    add("assistant", now_ms - 60'000, text);
    const auto t = tail();
    EXPECT_FALSE(t.turn_ended) << c.created;
    EXPECT_EQ(t.says, "") << c.created;
    // The older answer still tells when something last happened.
    EXPECT_EQ(t.last_event, opencode_time(now_ms - 60'000)) << c.created;
  }
  // Parts of other roles, and parts that cannot be read, do not decide it.
  rows.clear();
  rows.push_back({R"({"role":"system","time":{"created":1}})", text.dump()});
  rows.push_back({"not json", text.dump()});
  add("assistant", now_ms - 60'000, text);
  add("user", now_ms - 120'000, {{"type", "text"}, {"text", "do it"}});
  const auto t = tail();
  EXPECT_TRUE(t.turn_ended);
  EXPECT_EQ(t.says, "Done it.");
}

TEST_F(OpenCodeTail, OldOrUnreadableCreationTimesNeverSetTheLastEvent) {
  const auto text = json::Json{{"type", "text"}, {"text", "hi"}};
  // 1.5e12 is a real number, 9223372036854775808 overflows int64 and -1 is before 1970. The two
  // valid times, eight and nine days old, are older than cutoff.
  rows.push_back({R"({"role":"user","time":{"created":1.5e12}})", text.dump()});
  rows.push_back({R"({"role":"user","time":{"created":9223372036854775808}})", text.dump()});
  rows.push_back({R"({"role":"user","time":{"created":-1}})", text.dump()});
  add("user", now_ms - 8 * 86'400'000LL, text);  // eight days ago
  add("assistant", now_ms - 9 * 86'400'000LL, text);
  const auto t = tail();
  EXPECT_EQ(t.last_event, std::nullopt);
  // The newest message is the user's, whatever its time says.
  EXPECT_FALSE(t.turn_ended);
}

TEST_F(OpenCodeTail, TheNewestToolPartDecidesWhetherAToolRuns) {
  // Only the newest tool part counts: a completed bash call hides an older read that is still
  // running.
  add("assistant", now_ms, {{"type", "tool"}, {"tool", "bash"}, {"state", {{"status", "completed"}, {"input", {{"command", "ls"}}}}}});
  add("assistant", now_ms - 1, {{"type", "tool"}, {"tool", "read"}, {"state", {{"status", "running"}}}});
  auto t = tail();
  EXPECT_FALSE(t.tool_in_flight);
  // The detail of the bash call is its command.
  EXPECT_EQ(t.current_tool, (CurrentTool{"bash", "ls"}));

  rows.erase(rows.begin());
  t = tail();
  EXPECT_TRUE(t.tool_in_flight);
  EXPECT_EQ(t.current_tool, (CurrentTool{"read", ""}));
}

TEST_F(OpenCodeTail, AnAssistantTextThatCannotBeReadAloudLeavesSaysToAnOlderOne) {
  // The newest assistant text is one that is not read aloud, so `says` falls back to the older
  // text while the snippet keeps the newest.
  add("assistant", now_ms, {{"type", "text"}, {"text", "See notes.txt"}});
  add("assistant", now_ms - 1, {{"type", "text"}, {"text", "All tests pass."}});
  auto t = tail();
  EXPECT_EQ(t.says, "All tests pass.");
  EXPECT_EQ(t.snippet, "See notes.txt");
  // But not to one said before the user's last message.
  rows.insert(rows.begin() + 1, OpenCodePartRow{message("user", now_ms - 1), text_part("go on")});
  t = tail();
  EXPECT_EQ(t.says, "");
  EXPECT_TRUE(t.turn_ended);
}

TEST_F(OpenCodeTail, PartsThatCannotBeReadAreSkipped) {
  // Each row here is unreadable: bad JSON, a type that is not a string, an empty tool name, a text
  // that is not a string, or an unknown part type. Only the user prompt and the newest message
  // time are kept.
  rows.push_back({"not json", R"({"type":"text","text":"lost"})"});
  rows.push_back({R"({"role":"assistant"})", "{broken"});
  add("assistant", now_ms, {{"type", 4}, {"text", "wrong type"}});
  add("assistant", now_ms, {{"type", "tool"}, {"tool", ""}});
  add("assistant", now_ms, {{"type", "text"}, {"text", 7}});
  add("assistant", now_ms, {{"type", "texts"}, {"text", "five letters"}});
  add("user", now_ms - 5, {{"type", "text"}, {"text", "the prompt"}});
  const auto t = tail();
  EXPECT_EQ(t.snippet, "");
  EXPECT_EQ(t.says, "");
  EXPECT_EQ(t.current_tool, std::nullopt);
  EXPECT_FALSE(t.tool_in_flight);
  EXPECT_EQ(t.prompt, "the prompt");
  // last_event still comes from the newest readable message, although its part was skipped.
  EXPECT_EQ(t.last_event, opencode_time(now_ms));
}

TEST(OpenCodeToolDetail, EachToolShowsTheInputThatSaysMost) {
  // The command is trimmed, CR and LF become spaces, and it is cut to 60 characters: 50 a's, two
  // spaces and 8 b's.
  const std::string long_command = std::string(50, 'a') + "\r\n" + std::string(50, 'b');
  struct Case {
    const char* tool;
    json::Json input;
    std::string detail;
  };
  // Path tools show the name after the last slash or backslash, and a bare / stays as it is.
  // Unknown tools show the first string member the input holds, and an input that is no object
  // shows nothing.
  const std::vector<Case> cases = {
      {"bash", {{"command", "  " + long_command + "  "}}, std::string(50, 'a') + "  " + std::string(8, 'b')},
      {"shell", {{"command", "make"}}, "make"},
      {"powershell", {{"command", 3}}, ""},
      {"read", {{"file_path", "C:\\work\\src\\notes.txt"}}, "notes.txt"},
      {"patch", {{"file_path", "/w/a.diff"}}, "a.diff"},
      {"write", {{"file_path", "/"}}, "/"},
      {"edit", {{"path", "x"}}, ""},
      {"grep", {{"b", "two"}, {"a", 1}, {"c", "three"}}, "two"},
      {"grep", {{"a", 1}}, ""},
      {"grep", json::Json::array({"x"}), ""},
      {"Bash", {{"command", "ls"}, {"a", "first"}}, "first"},  // only OpenCode's lower-case names are special
  };
  for (const Case& c : cases) EXPECT_EQ(opencode_tool_detail(c.tool, &c.input), c.detail) << c.tool << " " << c.input;
  // A null input gives no detail.
  EXPECT_EQ(opencode_tool_detail("bash", nullptr), "");
}

}  // namespace
}  // namespace kavel::monitor
