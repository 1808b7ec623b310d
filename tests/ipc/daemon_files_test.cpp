/*
 * Tests the daemon's file-side helpers. They take the short id from a session path, place folders
 * under the profile, read key files and a job's tempo from state.json, look up the roster
 * (including rosters nested too deep), and keep JobNameCache. Each test writes files into a fresh
 * TempProfile home and passes t.home() to the helper; no test opens a pipe.
 */
#include "ipc/daemon_files.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/deep_json.h"
#include "test_support.h"

namespace kavel::ipc {
namespace {

namespace fs = std::filesystem;

TEST(JobShortId, TakesEightHexDigitsOfTheStemLowerCased) {
  struct Case {
    std::string id;
    std::optional<std::string> want;
  };
  // Upper-case hex is lowered. The eight characters may be followed by '-' or end the stem. A
  // non-hex character, seven digits, a non-path id or an empty id give nullopt.
  const Case cases[] = {
      {"/p/.claude/projects/x/3F2A9C1B-1111-2222-3333-444455556666.jsonl", "3f2a9c1b"},
      {"3f2a9c1b.jsonl", "3f2a9c1b"},
      {"/p/x/3f2a9c1.jsonl", std::nullopt},
      {"/p/x/3f2a9c1g-1111.jsonl", std::nullopt},
      {"/p/x/rollout-2025-01-01.jsonl", std::nullopt},
      {"opencode:ses_abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(job_short_id(c.id), c.want) << c.id;
}

TEST(DaemonFolders, LieUnderTheProfileAndFallBackToTheCurrentFolder) {
  // "." as the home puts the folders under the current folder.
  EXPECT_EQ(daemon_dir("."), fs::path(".") / ".claude" / "daemon");
  EXPECT_EQ(job_state_path(".", "/x/3f2a9c1b-aaaa.jsonl"), fs::path(".") / ".claude" / "jobs" / "3f2a9c1b" / "state.json");
  EXPECT_EQ(job_state_path(".", "/x/notahexid.jsonl"), std::nullopt);
}

TEST(ReadDaemonKey, IsPresentOnlyWithExactlyTheExpectedHexDigits) {
  struct Case {
    std::string content;
    bool present;
  };
  // Spaces and CR LF around the key are trimmed, and upper-case hex counts. Fifteen or seventeen
  // digits, a non-hex digit, an empty file or an invalid byte all give no key.
  const Case cases[] = {
      {"0123456789abcdef\n", true}, {"  0123456789ABCDEF \r\n", true}, {"0123456789abcde", false},
      {"0123456789abcdef0", false}, {"0123456789abcdeg", false},      {"", false},
      {"0123456789ab\xff" "def", false},
  };
  for (const auto& c : cases) {
    TempProfile t;
    t.write(".claude/daemon/pipe.key", c.content);
    const auto key = read_daemon_key(t.home(), kPipeKeyFile, kPipeKeyLength);
    EXPECT_EQ(key.has_value(), c.present) << c.content;
    if (key) {
      EXPECT_EQ(key->size(), 16u);
    }
  }
  TempProfile t;
  // A missing key file gives nullopt rather than an error.
  EXPECT_EQ(read_daemon_key(t.home(), kControlKeyFile, kControlKeyLength), std::nullopt);
}

TEST(JobTempo, IsKnownOnlyForTheThreeExactWords) {
  const std::string id = "/x/3f2a9c1b-1111.jsonl";
  struct Case {
    std::optional<std::string> file;
    std::optional<Tempo> want;
  };
  // Only "idle", "blocked" and "active" in lower case are known. A non-string tempo, malformed
  // JSON or a missing file gives nullopt.
  const Case cases[] = {
      {R"({"tempo":"idle"})", Tempo::Idle},     {R"({"tempo":"blocked"})", Tempo::Blocked},
      {R"({"tempo":"active"})", Tempo::Active}, {R"({"tempo":"Idle"})", std::nullopt},
      {R"({"tempo":1})", std::nullopt},         {R"({"tempo":"idle")", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempProfile t;
    if (c.file) t.write(".claude/jobs/3f2a9c1b/state.json", *c.file);
    EXPECT_EQ(job_tempo(t.home(), id), c.want) << c.file.value_or("(no file)");
  }
  // tempo_name gives the capitalized word, which differs from the word in the file.
  EXPECT_EQ(tempo_name(Tempo::Blocked), "Blocked");
}

TEST(Roster, AnyEntryUnderTheShortIdMakesTheSessionDaemonRun) {
  TempProfile t;
  const std::string id = "/x/3f2a9c1b-1111.jsonl";
  EXPECT_FALSE(is_daemon_session(t.home(), id));
  // A null entry still marks 3f2a9c1b as a daemon session. A numeric ptyAuth does not stop
  // aaaaaaaa's ptySock from being listed, and the null entry adds no socket.
  t.write(".claude/daemon/roster.json", R"({"workers":{"3f2a9c1b":null,"aaaaaaaa":{"ptySock":"/s","ptyAuth":7}}})");
  EXPECT_TRUE(is_daemon_session(t.home(), id));
  EXPECT_TRUE(read_roster(t.home(), "3f2a9c1b")->is_null());
  EXPECT_FALSE(is_daemon_session(t.home(), "/x/bbbbbbbb-1.jsonl"));
  EXPECT_FALSE(is_daemon_session(t.home(), "/x/not-hex.jsonl"));
  EXPECT_EQ(roster_pty_sockets(t.home()), std::vector<std::string>{"/s"});
  // A "workers" array is not a map of jobs, so no session matches.
  t.write(".claude/daemon/roster.json", R"({"workers":[]})");
  EXPECT_FALSE(is_daemon_session(t.home(), id));
}

// A roster nested 150,000 levels (in the entry of the session's own job, in another's, or as a whole) is
// an unreadable roster, like one that is no JSON: the session is not the daemon's, and nothing dies on it.
TEST(Roster, ARosterNestedPastTheBoundIsUnreadable) {
  using kavel::testing::nested_json;
  TempProfile t;
  const std::string id = "/x/3f2a9c1b-1111.jsonl";
  const std::string rosters[] = {
      R"({"workers":{"3f2a9c1b":)" + nested_json(150'000, true) + "}}",
      R"({"workers":{"3f2a9c1b":{"ptySock":"/s"},"aaaaaaaa":)" + nested_json(150'000) + "}}",
      nested_json(150'000, true, R"({"workers":{"3f2a9c1b":{"ptySock":"/s"}}})"),
  };
  // Even the second roster, whose own entry is well formed, fails all three lookups: the whole
  // file is unreadable.
  for (const std::string& roster : rosters) {
    t.write(".claude/daemon/roster.json", roster);
    EXPECT_FALSE(is_daemon_session(t.home(), id));
    EXPECT_FALSE(read_roster(t.home(), "3f2a9c1b").has_value());
    EXPECT_TRUE(roster_pty_sockets(t.home()).empty());
  }
}

TEST(DaemonJobName, ReadsTheTrimmedNameOfTheJobsOwnSession) {
  TempProfile t;
  const std::string stem = "3f2a9c1b-1111-2222";
  const std::string path = (t.home() / ".claude/projects/x" / (stem + ".jsonl")).string();
  const fs::path state = ".claude/jobs/3f2a9c1b/state.json";
  JobNameCache cache;
  // A miss caused by a missing state file leaves the cache empty.
  EXPECT_EQ(cache.name(t.home(), path), std::nullopt);  // no state file: nothing cached
  EXPECT_EQ(cache.size(), 0u);

  // The sessionId matches the stem ignoring case, and the name is trimmed.
  t.write(state, R"({"sessionId":"3F2A9C1B-1111-2222","name":"  Fix login  "})");
  EXPECT_EQ(cache.name(t.home(), path), "Fix login");

  // A rewrite with a new last-write time is read again.
  t.write(state, R"({"sessionId":"ffffffff-0000","name":"other"})");
  // The write time is set 5 s ahead so that the cache sees a change even when both writes share
  // one timestamp.
  fs::last_write_time(t.home() / state, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  // The state file now names another session, so this path gets no name.
  EXPECT_EQ(cache.name(t.home(), path), std::nullopt);
  t.write(state, R"({"name":"   "})");
  fs::last_write_time(t.home() / state, fs::file_time_type::clock::now() + std::chrono::seconds(10));
  // A name of only spaces trims to nothing and gives nullopt.
  EXPECT_EQ(cache.name(t.home(), path), std::nullopt);
}

TEST(DaemonJobName, AFullCacheIsEmptiedBeforeTheNextEntry) {
  TempProfile t;
  t.write(".claude/jobs/3f2a9c1b/state.json", R"({"name":"job"})");
  JobNameCache cache;
  // 256 distinct paths fill the cache to its size of 256.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(cache.name(t.home(), "/x/3f2a9c1b-" + std::to_string(i) + ".jsonl"), "job");
  }
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_EQ(cache.name(t.home(), "/x/3f2a9c1b-0.jsonl"), "job");  // a hit stores nothing
  EXPECT_EQ(cache.size(), 256u);
  // A new path while the cache is full empties it first, leaving just the new entry.
  EXPECT_EQ(cache.name(t.home(), "/x/3f2a9c1b-new.jsonl"), "job");
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace kavel::ipc
