/*
 * Tests read_codex_sessions, which walks `.codex/sessions` under a profile and returns
 * CodexSessionFile records, along with the first-line parser read_codex_identity and the converter
 * codex_session_info. The fixture writes files into a TempFolder and sets each file's modification
 * time relative to a fixed `now`, so every age is exact to the second. When no CodexWanted is
 * passed, only files at most six hours old are listed. With one, named paths and per-folder
 * process counts bring older files in, and a CodexIdentityCache keeps each older file's parsed
 * first line until that file's modification time changes.
 */
#include "monitor/codex_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "monitor/path_keys.h"
#include "support/temp_folder.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A first line in which every identity member is a string; the JSON escapes each backslash, so the
// parsed cwd is C:\work\app.
constexpr std::string_view kFirstLine =
    R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"id":"thr_2","cwd":"C:\\work\\app",)"
    R"("parent_thread_id":"thr_1","source":{"subagent":{"thread_spawn":{"agent_nickname":"Scout"}}}}})";

class CodexSessions : public ::testing::Test {
 protected:
  // Writes `body` at `.codex/sessions/rel` and backdates its modification time by `age`; a
  // negative age puts the file in the future.
  fs::path session(const fs::path& rel, seconds age, std::string_view body = kFirstLine) {
    const fs::path p = profile.write(fs::path(".codex/sessions") / rel, body);
    kavel::testing::set_modified(p, now - age);
    return p;
  }
  // File names from one listing, sorted so that comparisons do not depend on the order the folders
  // were walked in.
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    for (const CodexSessionFile& f : read_codex_sessions(profile.path(), now)) names.push_back(path_to_utf8(f.path.filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  kavel::testing::TempFolder profile;
  // Cut to whole seconds so that `now - age` equals the time read back from each file.
  SystemTime now = std::chrono::time_point_cast<seconds>(Clock::now());
};

// Each file probes one filter. At 21600 s a file is kept and at 21601 s it is dropped, so the
// six-hour limit is inclusive. Future times are kept. The extension must be exactly lower-case
// `.jsonl`. A file eight folders below the root is kept and one nine below is dropped.
TEST_F(CodexSessions, OnlyRecentJsonlFilesWithinEightLevelsAreListed) {
  session("2025/06/01/edge.jsonl", seconds{21'600});
  session("2025/06/01/old.jsonl", seconds{21'601});
  session("2025/06/01/future.jsonl", seconds{-3'600});
  session("2025/06/01/upper.JSONL", seconds{5});
  session("2025/06/01/plain.json", seconds{5});
  session("1/2/3/4/5/6/7/8/deep.jsonl", seconds{5});
  session("1/2/3/4/5/6/7/8/9/deeper.jsonl", seconds{5});
  session("top.jsonl", seconds{5});
  // A folder whose name ends in `.jsonl` is not a file and must not be listed.
  fs::create_directories(profile / ".codex/sessions/folder.jsonl");
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"deep.jsonl", "edge.jsonl", "future.jsonl", "top.jsonl"}));
}

TEST_F(CodexSessions, LinksAreNeverFollowed) {
  // A fresh, valid transcript outside the sessions root: if links were followed it would be
  // listed, so its absence shows they are skipped.
  const fs::path outside = profile.write("elsewhere/linked.jsonl", kFirstLine);
  kavel::testing::set_modified(outside, now);
  session("2025/real.jsonl", seconds{5});
  std::error_code ec;
  fs::create_directory_symlink(profile / "elsewhere", profile / ".codex/sessions/2025/link", ec);
  // The platform may refuse to create links; the test then has nothing to check.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(outside, profile / ".codex/sessions/2025/file-link.jsonl", ec);
  // A link back to the root would loop forever if links were followed.
  fs::create_directory_symlink(profile / ".codex/sessions", profile / ".codex/sessions/2025/loop", ec);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"real.jsonl"}));
}

TEST_F(CodexSessions, RecordsCarryTheListingTimeAndTheFirstLineIdentity) {
  // Only the first line is parsed; the second line shows that more content after it does not
  // change the record.
  const fs::path p = session("2025/06/01/rollout.jsonl", seconds{90}, std::string(kFirstLine) + "\n{\"not\":\"read\"}\n");
  const auto records = read_codex_sessions(profile.path(), now);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, p);
  // `modified` is the file's own time, 90 s before `now`.
  EXPECT_EQ(records[0].modified, now - seconds{90});
  EXPECT_EQ(records[0].cwd, "C:\\work\\app");
  EXPECT_EQ(records[0].id, "thr_2");
  EXPECT_EQ(records[0].parent_thread_id, "thr_1");
  EXPECT_EQ(records[0].agent_nickname, "Scout");
}

TEST_F(CodexSessions, AFirstLineLongerThanTheHeadReadHasNoIdentity) {
  // Padding of kCodexHeadBytes characters pushes the newline past the bytes read from the head, so
  // the line is cut off before it can be parsed.
  std::string line = R"({"payload":{"id":"thr_1","pad":")";
  line.append(kCodexHeadBytes, 'x');
  line += "\"}}\n";
  session("big.jsonl", seconds{5}, line);
  session("fits.jsonl", seconds{5}, R"({"payload":{"id":"thr_2"}})");
  auto records = read_codex_sessions(profile.path(), now);
  // Sorted by path so that big.jsonl comes before fits.jsonl whatever the listing order.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, std::nullopt);
  EXPECT_EQ(records[1].id, "thr_2");
}

// A minimal first line with id x and the given cwd, ending in a newline.
std::string first_line(std::string_view cwd) {
  return std::string(R"({"type":"session_meta","payload":{"id":"x","cwd":")") + std::string(cwd) + "\"}}\n";
}

TEST_F(CodexSessions, OlderFilesAreListedWhenRunningProcessesKeepThemLive) {
  using std::chrono::hours;
  // Ages are 30 h for named, 1 h for recent, 7, 8 and 9 h for the three old /w files, and 7 h for
  // other in /y. Without `wanted`, only recent is inside six hours.
  const fs::path named = session("2025/05/01/named.jsonl", hours{30}, first_line("/x"));
  session("2025/06/01/recent.jsonl", hours{1}, first_line("/w"));
  const fs::path old_a = session("2025/05/02/old-a.jsonl", hours{7}, first_line("/w"));
  session("2025/05/02/old-b.jsonl", hours{8}, first_line("/w"));
  session("2025/05/02/old-c.jsonl", hours{9}, first_line("/w"));
  session("2025/05/02/other.jsonl", hours{7}, first_line("/y"));
  const auto names = [](const std::vector<CodexSessionFile>& records) {
    std::vector<std::string> out;
    for (const CodexSessionFile& f : records) out.push_back(path_to_utf8(f.path.stem()));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(read_codex_sessions(profile.path(), now)), (std::vector<std::string>{"recent"}));

  // A process names one; two work in /w naming none: the recent one and the newest older one are theirs.
  CodexWanted wanted;
  wanted.paths = {normalize_path(path_to_utf8(named))};
  // The key is written /W yet counts the files whose cwd is /w once normalised. Recent fills one
  // of the two /w slots, which leaves one slot for old-a, the newest of the older /w files.
  wanted.folder_counts = {{normalize_path("/W"), 2}};
  CodexIdentityCache cache;
  EXPECT_EQ(names(read_codex_sessions(profile.path(), now, wanted, &cache)),
            (std::vector<std::string>{"named", "old-a", "recent"}));

  // What an older file's first line says is read once while the file stays as it was.
  profile.write(fs::relative(old_a, profile.path()), first_line("/elsewhere"));
  // The content now says /elsewhere, but the old time is restored, so the cached cwd /w still
  // decides.
  kavel::testing::set_modified(old_a, now - hours{7});
  EXPECT_EQ(names(read_codex_sessions(profile.path(), now, wanted, &cache)),
            (std::vector<std::string>{"named", "old-a", "recent"}));
  // Changing the time by one second makes the cache read the first line again. Old-a now belongs
  // to /elsewhere, and old-b, the next newest in /w, takes the free slot.
  kavel::testing::set_modified(old_a, now - hours{7} + seconds{1});
  EXPECT_EQ(names(read_codex_sessions(profile.path(), now, wanted, &cache)),
            (std::vector<std::string>{"named", "old-b", "recent"}));

  // A folder with more processes than sessions takes all it has.
  wanted.folder_counts = {{normalize_path("/w"), 9}};
  // Nine slots for /w: recent, old-b and old-c fill three and the rest stay empty. Old-a stays
  // out, because its cwd is now /elsewhere.
  EXPECT_EQ(names(read_codex_sessions(profile.path(), now, wanted, &cache)),
            (std::vector<std::string>{"named", "old-b", "old-c", "recent"}));
}

// A member that is not a string, such as a number or an object where text belongs, is absent
// rather than converted; an empty string is kept.
TEST(CodexIdentity, OnlyStringMembersOfTheFirstLineArePresent) {
  struct Case {
    std::string head;
    std::optional<std::string> cwd, id, parent, nickname;
  };
  // Leading blanks and a trailing CR are accepted, but a leading newline makes the first line
  // empty. The cut-off byte sequence in the sixth case comes back in the altered form listed,
  // rather than making the line unreadable.
  const std::vector<Case> cases = {
      {std::string(kFirstLine), "C:\\work\\app", "thr_2", "thr_1", "Scout"},
      {"  " + std::string(kFirstLine) + " \r\n{}", "C:\\work\\app", "thr_2", "thr_1", "Scout"},
      {R"({"payload":{"cwd":"","id":7,"source":"cli"}})", "", {}, {}, {}},
      {R"({"payload":{"source":{"subagent":{"thread_spawn":{"agent_nickname":3}}}}})", {}, {}, {}, {}},
      {R"({"payload":{"source":{"subagent":"review"}}})", {}, {}, {}, {}},
      {"{\"payload\":{\"cwd\":\"/w/caf\xC3\"}}", "/w/caf\xEF\xBF\xBD", {}, {}, {}},
      {R"({"payload":"thr_1"})", {}, {}, {}, {}},
      {R"({"id":"thr_1"})", {}, {}, {}, {}},
      {"not json at all", {}, {}, {}, {}},
      {"\n" + std::string(kFirstLine), {}, {}, {}, {}},
      {"", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    CodexSessionFile r;
    read_codex_identity(c.head, r);
    EXPECT_EQ(r.cwd, c.cwd) << c.head;
    EXPECT_EQ(r.id, c.id) << c.head;
    EXPECT_EQ(r.parent_thread_id, c.parent) << c.head;
    EXPECT_EQ(r.agent_nickname, c.nickname) << c.head;
  }
}

// Fills every record and tail field, then checks which fields codex_session_info passes through
// and which it clears.
TEST(CodexSessionInfo, TheRecordAndItsTailMakeTheSession) {
  CodexSessionFile r;
  r.path = fs::path("C:/Users/Ana/.codex/sessions/2025/rollout.jsonl");
  r.cwd = "C:\\work\\app";
  r.id = "thr_2";
  r.parent_thread_id = "thr_1";
  r.agent_nickname = "Scout";
  r.modified = SystemTime{} + seconds{1'750'000'000};
  TranscriptTail tail;
  tail.snippet = "snippet";
  tail.says = "says";
  tail.model = "gpt";
  tail.prompt = "prompt";
  tail.task_title = "title";
  tail.mode = "plan";
  tail.pending_question = Question{"q", "h", {"a"}, false};
  tail.current_tool = CurrentTool{"shell", "ls"};
  tail.last_event = r.modified;
  tail.turn_ended = true;
  tail.tool_in_flight = true;

  const std::string path = path_to_utf8(r.path);
  // The live set holds the upper-cased path, normalised, so matching it with the record's path
  // ignores case.
  const SessionInfo s = codex_session_info(r, tail, {normalize_path(text::to_upper(path))});
  EXPECT_EQ(s.kind, AgentKind::codex);
  EXPECT_EQ(s.id, path);
  // The title is the last component of the cwd.
  EXPECT_EQ(s.title, "app");
  EXPECT_EQ((std::vector{s.snippet, s.says, s.model, s.prompt}), (std::vector<std::string>{"snippet", "says", "gpt", "prompt"}));
  EXPECT_EQ(s.agent_session_id, "thr_2");
  EXPECT_EQ(s.parent_session_id, "thr_1");
  EXPECT_EQ(s.nickname, "Scout");
  EXPECT_EQ(s.modified, r.modified);
  EXPECT_TRUE(s.live);
  EXPECT_TRUE(s.tool_in_flight);
  // Never shown for Codex: its transcripts do not say these reliably.
  EXPECT_EQ(s.last_event, std::nullopt);
  EXPECT_EQ(s.pending_question, std::nullopt);
  EXPECT_EQ(s.current_tool, std::nullopt);
  EXPECT_FALSE(s.turn_ended);
  EXPECT_EQ(s.task_title, "");
  EXPECT_EQ(s.mode, "");

  // A record with only a path: the title falls back to "Codex", the agent session id falls back to
  // the path, and an empty live set leaves the session not live.
  CodexSessionFile bare;
  bare.path = r.path;
  const SessionInfo b = codex_session_info(bare, {}, {});
  EXPECT_EQ(b.title, "Codex");
  EXPECT_EQ(b.agent_session_id, path);
  EXPECT_EQ(b.nickname, std::nullopt);
  EXPECT_FALSE(b.live);
}

}  // namespace
}  // namespace kavel::monitor
