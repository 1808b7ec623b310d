/*
 * Tests discover_sessions, which gathers transcripts under `.claude/projects` in a profile, adds
 * the Codex records it is given and the rows of the OpenCode database, and returns SessionInfo
 * entries sorted newest first. It also tests nest_by_parent, index_sessions_by_id and
 * project_title. The Discovery fixture builds a DiscoveryEnv with a fixed clock, a job-name lookup
 * backed by a map, and a DiscoveryIo whose tails_read counter shows how many transcripts were
 * actually opened. LiveSets stands for what a process scan reports: exact transcript paths, and
 * per-folder process counts that make a folder's newest transcripts live whatever their age.
 */
#include "monitor/discovery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "monitor/opencode.h"
#include "monitor/path_keys.h"
#include "platform/folders.h"
#include "support/temp_folder.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A user line with a prompt and permission mode plan; the prompt is pasted in without escaping, so
// it must not contain quotes.
std::string user_line(std::string_view prompt) {
  return std::string(R"({"type":"user","message":{"role":"user","content":")") + std::string(prompt) +
         R"("},"timestamp":"2025-06-01T10:00:00Z","permissionMode":"plan"})" + "\n";
}
// An assistant line that carries a model name and one text reply.
std::string assistant_line(std::string_view text) {
  return std::string(R"({"type":"assistant","message":{"model":"claude-opus-4","content":[{"type":"text","text":")") +
         std::string(text) + R"("}]},"timestamp":"2025-06-01T10:01:00Z"})" + "\n";
}

class Discovery : public ::testing::Test {
 protected:
  // A transcript in a project folder, last written `age` before `now`.
  fs::path transcript(const std::string& project, const std::string& name, milliseconds age,
                      const std::string& body = user_line("fix it")) {
    const fs::path p = profile.write(fs::path(".claude") / "projects" / project / (name + ".jsonl"), body);
    kavel::testing::set_modified(p, now - age);
    return p;
  }
  // Puts a subagent transcript in `<parent path without .jsonl>/subagents/`, the folder where
  // discovery looks for a parent's subagents.
  fs::path subagent(const fs::path& parent, const std::string& name, milliseconds age, const std::string& body) {
    fs::path folder = parent;
    folder.replace_extension();
    const fs::path p = folder / "subagents" / (name + ".jsonl");
    fs::create_directories(p.parent_path());
    profile.write(fs::relative(p, profile.path()), body);
    kavel::testing::set_modified(p, now - age);
    return p;
  }
  // Runs one discovery over `home`. Because `this` is captured, `live` and `job_names` are used as
  // they stand at the time of the call.
  std::vector<SessionInfo> discover(std::span<const CodexSessionFile> codex = {}) {
    DiscoveryEnv env;
    env.profile = home;
    env.clock = [this] { return now; };
    env.io = &io;
    env.job_name = [this](std::string_view path) -> std::optional<std::string> {
      const auto it = job_names.find(std::string(path));
      if (it == job_names.end()) return std::nullopt;
      return it->second;
    };
    return discover_sessions(live, codex, env);
  }
  // Reduces sessions to pairs of (file stem of id, live), in the order they were returned.
  static std::vector<std::pair<std::string, bool>> names_and_live(const std::vector<SessionInfo>& sessions) {
    std::vector<std::pair<std::string, bool>> out;
    for (const SessionInfo& s : sessions) out.emplace_back(path_to_utf8(fs::path(s.id).stem()), s.live);
    return out;
  }
  // The normalised form that the live sets use for paths.
  std::string key(const fs::path& p) const { return normalize_path(path_to_utf8(p)); }

  kavel::testing::TempFolder profile;
  fs::path home = profile.path();
  SystemTime now = std::chrono::time_point_cast<seconds>(Clock::now());
  LiveSets live;
  std::map<std::string, std::string> job_names;
  DiscoveryIo io;
};

TEST_F(Discovery, TheNewestTranscriptsOfAFolderWithProcessesAreLiveWhateverTheirAge) {
  // Five transcripts aged 7 to 35 h, all past six hours. A count of two makes t1 and t2, the two
  // newest, live and keeps them; the rest are not listed.
  for (int i = 1; i <= 5; ++i) transcript("C--Users-ana-app", "t" + std::to_string(i), hours{7 * i});
  live.claude_folder_counts = {{"c--users-ana-app", 2}};  // ASCII case is ignored
  EXPECT_EQ(names_and_live(discover()), (std::vector<std::pair<std::string, bool>>{{"t1", true}, {"t2", true}}));
  // Transcripts that are not retained are never opened.
  EXPECT_EQ(io.tails_read, 2u);

  // With no folder count, naming t4's path alone keeps it, though it is 28 h old.
  live.claude_folder_counts.clear();
  live.live_paths = {key(profile / ".claude/projects/C--Users-ana-app/t4.jsonl")};
  EXPECT_EQ(names_and_live(discover()), (std::vector<std::pair<std::string, bool>>{{"t4", true}}));
}

TEST_F(Discovery, ATranscriptAProcessNamesTakesNoPlaceOfTheFolderProcesses) {
  // One process resumed t1 by its path; another works in the folder naming none: t2 is that one's.
  for (int i = 1; i <= 3; ++i) transcript("C--Users-ana-app", "t" + std::to_string(i), hours{7 * i});
  // This key keeps the on-disk case, unlike the lower-case key of the previous test.
  live.claude_folder_counts = {{"C--Users-ana-app", 1}};
  live.live_paths = {key(profile / ".claude/projects/C--Users-ana-app/t1.jsonl")};
  EXPECT_EQ(names_and_live(discover()), (std::vector<std::pair<std::string, bool>>{{"t1", true}, {"t2", true}}));
}

// The process may spell the transcript's path in any letter case: the name on disk, and the folder,
// are compared in their normalised forms, plain ASCII or not.
TEST_F(Discovery, ANamedTranscriptIsFoundWhateverTheCaseTheProcessWroteItIn) {
  struct Case {
    std::string on_disk;
    std::string written;  // by the process, in the folder written as C--USERS-ANA-APP
  };
  // Each pair differs only in letter case: plain ASCII, letters beyond ASCII, and, off Windows, a
  // name that contains a backslash.
  std::vector<Case> cases = {
      {"Fix-Login", "FIX-login"},
      {"\xC3\xBC" "ber-\xCE\xA3\xCE\x91\xCE\xA3", "\xC3\x9C" "BER-\xCF\x83\xCE\xB1\xCE\xA3"},  // über-ΣΑΣ as ÜBER-σαΣ
#ifndef _WIN32
      {"back\\Slash", "BACK\\slash"},  // a backslash is part of a name here
#endif
  };
  const fs::path written_folder = home / ".claude" / "projects" / "C--USERS-ANA-APP";
  std::vector<std::pair<std::string, bool>> expected;
  for (const Case& c : cases) {
    const fs::path p = profile.write(fs::path(".claude") / "projects" / "C--Users-ana-app" /
                                         path_from_utf8(c.on_disk + ".jsonl"),
                                     user_line("fix it"));
    kavel::testing::set_modified(p, now - hours{30});
    // The process writes the folder and the extension in upper case, and at 30 h old only this
    // name match can keep each file.
    live.live_paths.insert(key(written_folder / path_from_utf8(c.written + ".JSONL")));
    expected.emplace_back(path_to_utf8(p), true);
  }
  transcript("C--Users-ana-app", "Fix-Login2", hours{30});  // named by nobody, too old to be kept
  std::vector<std::pair<std::string, bool>> found;
  // Ids are the full paths as they are on disk, not as the process wrote them.
  for (const SessionInfo& s : discover()) found.emplace_back(s.id, s.live);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(Discovery, RetentionEndsSixHoursAfterTheLastWrite) {
  // Exactly 21600 s old: discovery drops it, although the Codex listing keeps a file of that age.
  // just-inside is 100 ms younger, and upper.JSONL is skipped for its extension.
  transcript("p", "edge", seconds{21'600});
  const fs::path inside = transcript("p", "just-inside", milliseconds{21'599'900});
  transcript("p", "future", -hours{2});
  kavel::testing::set_modified(profile.write(".claude/projects/p/upper.JSONL", user_line("x")), now);
  // Some systems keep file times in whole seconds only; there the fraction cannot be shown.
  if (platform::modified_time(inside).value_or(SystemTime{}) != now - milliseconds{21'599'900}) {
    // With whole-second times just-inside would no longer be 100 ms inside the limit, so it is
    // removed and only the other files are checked.
    fs::remove(inside);
    EXPECT_EQ(names_and_live(discover()), (std::vector<std::pair<std::string, bool>>{{"future", false}}));
    GTEST_SKIP() << "file times here have no fractions of a second";
  }
  EXPECT_EQ(names_and_live(discover()),
            (std::vector<std::pair<std::string, bool>>{{"future", false}, {"just-inside", false}}));
}

TEST_F(Discovery, SessionsCarryTheirTailTitleAndJobName) {
  // The title is the last piece between dashes of the folder name, `claude-` is dropped from the
  // model, and an assistant line last ends the turn. agent_session_id stays empty for these
  // transcripts.
  const fs::path p = transcript("C--Users-ana-notch-app", "3f2a9c1b-0000", seconds{40},
                                user_line("fix the login") + assistant_line("Fixed the login."));
  job_names[path_to_utf8(p)] = "Nightly fix";
  // Folder names that end in dashes, or are made only of dashes, test the title fallbacks; these
  // are older, so they sort after.
  transcript("app---", "a", seconds{50});
  transcript("---", "b", seconds{60});
  const auto sessions = discover();
  ASSERT_EQ(sessions.size(), 3u);
  // Index 0 is the newest, 40 s old; the others are 50 s and 60 s old.
  const SessionInfo& s = sessions[0];
  EXPECT_EQ(s.id, path_to_utf8(p));
  EXPECT_EQ(s.kind, AgentKind::claude);
  EXPECT_EQ(s.title, "app");
  EXPECT_EQ(s.nickname, "Nightly fix");
  EXPECT_EQ(s.prompt, "fix the login");
  EXPECT_EQ(s.says, "Fixed the login.");
  EXPECT_EQ(s.model, "opus-4");
  EXPECT_EQ(s.mode, "plan");
  EXPECT_TRUE(s.turn_ended);
  EXPECT_EQ(s.modified, now - seconds{40});
  EXPECT_EQ(s.agent_session_id, "");
  EXPECT_FALSE(s.live);
  EXPECT_EQ(sessions[1].title, "app");
  EXPECT_EQ(sessions[1].nickname, std::nullopt);
  EXPECT_EQ(sessions[2].title, "---");
}

TEST_F(Discovery, SubagentsAreRecentOnesNewestFirstAndShareTheirSessionsLiveness) {
  // The parent is 30 h old and is kept only by its live path. The 7 h old subagent is past six
  // hours and dropped, while busy and quiet come newest first and take the parent's live flag.
  const fs::path parent = transcript("p", "main", hours{30});
  live.live_paths = {key(parent)};
  subagent(parent, "old", hours{7}, user_line("long ago"));
  subagent(parent, "quiet", seconds{20}, assistant_line("Working."));
  subagent(parent, "busy", seconds{10}, user_line(std::string(100, 'x')));
  const auto sessions = discover();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& subs = sessions[0].subagents;
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(names_and_live(subs), (std::vector<std::pair<std::string, bool>>{{"busy", true}, {"quiet", true}}));
  // A subagent's nickname is its prompt cut to 40 characters; one without a user prompt is named
  // "subagent", which is also busy's title.
  EXPECT_EQ(subs[0].nickname, std::string(40, 'x'));
  EXPECT_EQ(subs[1].nickname, "subagent");
  EXPECT_EQ(subs[0].title, "subagent");
  EXPECT_FALSE(subs[1].turn_ended);
  EXPECT_EQ(subs[1].says, "Working.");
}

TEST_F(Discovery, ASessionWithANewerSubagentSortsFirst) {
  // old-parent is 5 h old and middle 1 h old, but old-parent's 3 s old subagent puts it first.
  const fs::path parent = transcript("a", "old-parent", hours{5});
  transcript("b", "middle", hours{1});
  subagent(parent, "fresh", seconds{3}, user_line("go"));
  EXPECT_EQ(names_and_live(discover()),
            (std::vector<std::pair<std::string, bool>>{{"old-parent", false}, {"middle", false}}));
}

TEST_F(Discovery, UnreadablePlacesGiveFewerSessions) {
  // A .jsonl file directly in projects is not a project folder and is ignored.
  profile.write(".claude/projects/stray-file.jsonl", user_line("not a project"));
  transcript("good", "kept", seconds{5});
  // A transcript that cannot be read still counts, with an empty tail. (Made after `now`: it is newest.)
  fs::create_directories(profile / ".claude/projects/good/folder.jsonl");
  const auto sessions = discover();
  EXPECT_EQ(names_and_live(sessions), (std::vector<std::pair<std::string, bool>>{{"folder", false}, {"kept", false}}));
  EXPECT_EQ(sessions[0].prompt, "");

  kavel::testing::TempFolder other;
  // A file where the projects folder should be makes the scan return nothing, without failing.
  other.write(".claude/projects", "a file where the folder should be");
  // `home` changes, and discover() passes it as env.profile on the next call.
  home = other.path();
  EXPECT_TRUE(discover().empty());
}

// Builds a Codex SessionInfo with a path-like id; agent_session_id holds the bare id that
// parent_session_id values refer to.
SessionInfo record(std::string id, std::optional<std::string> parent, int age_secs, bool is_live,
                   SystemTime now) {
  SessionInfo s;
  s.kind = AgentKind::codex;
  s.id = "/codex/" + id + ".jsonl";
  s.agent_session_id = std::move(id);
  s.parent_session_id = std::move(parent);
  s.modified = now - seconds{age_secs};
  s.live = is_live;
  return s;
}

std::vector<std::string> ids(const std::vector<SessionInfo>& sessions) {
  std::vector<std::string> out;
  for (const SessionInfo& s : sessions) out.push_back(s.agent_session_id);
  return out;
}

TEST(NestByParent, ChainsBecomeOneTreeAndLivenessSpreadsThroughIt) {
  const SystemTime now = Clock::now();
  // A, B and C form one chain under A, so A's subagents are C then B, newest first. C's live flag
  // makes A and B live as well, while D stays a root of its own.
  const std::vector<SessionInfo> flat = {record("A", {}, 30, false, now), record("B", "A", 20, false, now),
                                         record("C", "B", 10, true, now), record("D", {}, 5, false, now)};
  const auto nested = nest_by_parent(flat);
  ASSERT_EQ(ids(nested), (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(ids(nested[0].subagents), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(nested[0].live);
  EXPECT_TRUE(nested[0].subagents[1].live);
  EXPECT_FALSE(nested[1].live);
}

TEST(NestByParent, AMissingParentRootsTheGroupAtItsNewestMember) {
  const SystemTime now = Clock::now();
  // X is not in the list, so Y and Z are grouped under Z, the newest of them. Y's liveness carries
  // over to Z, and Y's own subagent list does not show at Z's level.
  SessionInfo stale_child = record("Y", "X", 40, true, now);
  stale_child.subagents.push_back(record("old", {}, 1, false, now));
  const auto nested = nest_by_parent(std::vector<SessionInfo>{stale_child, record("Z", "X", 10, false, now)});
  ASSERT_EQ(ids(nested), (std::vector<std::string>{"Z"}));
  EXPECT_EQ(ids(nested[0].subagents), (std::vector<std::string>{"Y"}));
  EXPECT_TRUE(nested[0].live);
}

TEST(NestByParent, LongChainsAreCutAndLoopsEnd) {
  const SystemTime now = Clock::now();
  std::vector<SessionInfo> chain = {record("s0", {}, 100, false, now)};
  // s1 to s11 each name the one before as parent, at ages 99 down to 89 s.
  for (int i = 1; i <= 11; ++i) chain.push_back(record("s" + std::to_string(i), "s" + std::to_string(i - 1), 100 - i, false, now));
  const auto nested = nest_by_parent(chain);
  // s11 reaches s1 by its tenth look-up and is grouped there; every shorter chain reaches s0.
  ASSERT_EQ(ids(nested), (std::vector<std::string>{"s0", "s1"}));
  // s1 to s10, grouped under s0.
  EXPECT_EQ(nested[0].subagents.size(), 10u);
  EXPECT_EQ(ids(nested[1].subagents), (std::vector<std::string>{"s11"}));

  // P and Q name each other as parent; the walk ends instead of looping, and both stay roots.
  const auto loop = nest_by_parent(std::vector<SessionInfo>{record("P", "Q", 1, false, now), record("Q", "P", 2, false, now)});
  EXPECT_EQ(loop.size(), 2u);
}

TEST(IndexSessionsById, TheLaterRecordWins) {
  const SystemTime now = Clock::now();
  SessionInfo second = record("A", {}, 1, true, now);
  // Both records have id A, and the index keeps the second one, which is live.
  const auto index = index_sessions_by_id(std::vector<SessionInfo>{record("A", {}, 1, false, now), second});
  ASSERT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.at("A").live);
}

TEST(ProjectTitle, TheLastNonEmptyPieceBetweenDashes) {
  // Runs of dashes act as one separator, and a name with no non-empty piece is its own title.
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
           {"C--Users-ana-notch-app", "app"}, {"app---", "app"}, {"---", "---"}, {"", ""}, {"solo", "solo"}}) {
    EXPECT_EQ(project_title(name), title) << name;
  }
  // A folder name Claude Code shortened ends in a hash, which is no title: the title comes from what is
  // left of the folder's own name.
  const std::string deep = "/work/" + std::string(184, 'a') + "/notch-app/src";
  ASSERT_GT(project_folder_name(deep).size(), 200u);
  EXPECT_EQ(project_title(project_folder_name(deep)), "app");
  // Here the path is 6 + 184 + 10 = 200 characters, so the name is not cut and its last piece,
  // src, is the title.
  EXPECT_EQ(project_title(project_folder_name("/work/" + std::string(184, 'a') + "/notch-src")), "src")
      << "a name of 200 characters is kept whole";
}

TEST_F(Discovery, CodexAndOpenCodeSessionsFollowClaudeCodeAndAllSortByTime) {
  // Claude transcripts 2 h and 1 h old; Codex records 1 h, 3 h and exactly six hours old; OpenCode
  // rows 90 s and about 4 h old.
  transcript("p", "claude-old", hours{2});
  transcript("p", "claude-tie", hours{1});

  const auto codex_file = [&](const std::string& id, std::optional<std::string> parent, std::chrono::seconds age) {
    CodexSessionFile f;
    f.path = profile.write(".codex/sessions/" + id + ".jsonl", "{}\n");
    f.id = id;
    f.parent_thread_id = std::move(parent);
    f.cwd = "/w/codex-app";
    f.modified = now - age;
    return f;
  };
  // cx-child nests under cx-root, and cx-dropped lies exactly on the six-hour limit, where
  // discovery drops it without reading its file.
  const std::vector<CodexSessionFile> codex = {codex_file("cx-root", {}, hours{1}), codex_file("cx-child", "cx-root", hours{3}),
                                               codex_file("cx-dropped", {}, seconds{21'600})};

  const fs::path db_path = opencode_db_path(profile.path());
  fs::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.string().c_str(), &db), SQLITE_OK);
  // The OpenCode table keeps times as milliseconds since the epoch.
  const auto updated = std::to_string(std::chrono::duration_cast<milliseconds>((now - seconds{90}).time_since_epoch()).count());
  const std::string sql =
      "CREATE TABLE session (id TEXT, parent_id TEXT, directory TEXT, title TEXT, slug TEXT, model TEXT, "
      "time_updated INTEGER, time_archived INTEGER);"
      "CREATE TABLE message (id TEXT, data TEXT); CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, "
      "time_created INTEGER, data TEXT);"
      "INSERT INTO session VALUES ('oc-child', 'oc-root', '/w/oc', 't', '', NULL, " + updated + ", NULL),"
      "('oc-root', NULL, '/w/oc', 't', '', NULL, " + std::to_string(std::stoll(updated) - 4 * 3'600'000) + ", NULL);";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  live.opencode_folder_counts = {{"-w-oc", 1}};  // the child is the newest session there, so it is live

  const auto sessions = discover(codex);
  std::vector<std::string> order;
  // Claude transcripts have an empty agent_session_id, so their file stem names them.
  for (const SessionInfo& s : sessions) order.push_back(s.agent_session_id.empty() ? path_to_utf8(fs::path(s.id).stem()) : s.agent_session_id);
  // The OpenCode root is older than everything else, but its live child makes it live and brings it first.
  EXPECT_EQ(order, (std::vector<std::string>{"oc-root", "claude-tie", "cx-root", "claude-old"}));
  EXPECT_TRUE(sessions[0].live);
  EXPECT_EQ(ids(sessions[0].subagents), (std::vector<std::string>{"oc-child"}));
  EXPECT_EQ(ids(sessions[2].subagents), (std::vector<std::string>{"cx-child"}));
  EXPECT_EQ(sessions[2].title, "codex-app");
  // Transcripts read: the two Claude Code ones and the two retained Codex ones, never the dropped one.
  EXPECT_EQ(io.tails_read, 4u);
}

}  // namespace
}  // namespace kavel::monitor
