/*
 * Checks the text that write_scan_dump writes for a ScanDumpEnv whose clock, process scan and
 * power reading are fixed lambdas, so each of the four sections can be compared line by line.
 * FixtureProfile writes transcripts, a rollout file and a SQLite session database into a temporary
 * profile, together with a ProcScan that maps paths and folders to made-up process ids. Its tests
 * change one input and read back the sessions or process section. DaemonRoutes adds jobs to a fake
 * daemon and checks each session's route, send and note lines. It also checks that the dump only
 * reads screens, sends nothing but list requests, and prints no token or key.
 */
#include "main/scan_dump.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_daemon.h"
#include "scan_dump/dump_lines.h"
#include "ipc/pty_exchange.h"
#include "ipc/test_support.h"
#include "monitor/opencode.h"
#include "support/temp_folder.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace kavel::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavel::testing::set_modified;
using kavel::testing::TempFolder;
using monitor::ProcEntry;
using monitor::ProcScan;

// A minute boundary plus 30 s: entries a few seconds either side of now fall into the same minute.
SystemTime test_now() { return std::chrono::floor<std::chrono::minutes>(Clock::now()) + 30s; }

// Timestamps in transcript entries use RFC 3339 text built from the fixed now.
std::string at(SystemTime t) { return format_rfc3339(t); }

// The text and mode are spliced into the JSON unescaped, so JSON escapes pass through as written.
// An empty mode leaves permissionMode out entirely, and the dump then shows mode="".
std::string user_line(SystemTime t, const std::string& text, const std::string& mode = "") {
  return "{\"type\":\"user\",\"timestamp\":\"" + at(t) + "\",\"message\":{\"role\":\"user\",\"content\":\"" + text +
         "\"}" + (mode.empty() ? "" : ",\"permissionMode\":\"" + mode + "\"") + "}\n";
}
std::string assistant_text_line(SystemTime t, const std::string& text) {
  return "{\"type\":\"assistant\",\"timestamp\":\"" + at(t) +
         "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"" + text + "\"}]}}\n";
}

// Follows the route line of every session that no daemon runs.
const std::string kOwnTerminalNote =
    "    note: This session runs in its own terminal, where this app cannot read which permission mode it is in, "
    "and changing a mode it cannot read could land it somewhere nobody asked for. Press Shift+Tab in that terminal "
    "instead.";

std::string dump(const ScanDumpEnv& env) {
  std::ostringstream out;
  write_scan_dump(out, env);
  return out.str();
}

// Each lambda captures its value by copy, so every call during a dump returns the same time, scan
// and power reading. A file modified at now - 95s therefore always shows mtime=95s.
ScanDumpEnv fixture_env(const fs::path& profile, SystemTime now, ProcScan scan,
                        std::optional<platform::PowerStatus> power) {
  ScanDumpEnv env;
  env.profile = profile;
  env.clock = [now] { return now; };
  env.scan = [scan = std::move(scan)] { return scan; };
  env.power = [power] { return power; };
  return env;
}

// Even with an empty scan and no power reading, all four headings appear. The stats line shows
// zeros and the battery line falls back.
TEST(ScanDump, NoAgentsGiveTheFourHeadingsWithOnlyTheStatsAndBatteryLines) {
  TempFolder profile;
  control::ModeMemory modes;
  ScanDumpEnv env = fixture_env(profile.path(), test_now(), {}, std::nullopt);
  env.modes = &modes;
  EXPECT_EQ(dump(env),
            "== process discovery ==\n"
            "== sessions ==\n"
            "== stats ==\n"
            "5h: 0% active 0m / 24h: 0% active 0m / 7d: 0% active 0m\n"
            "== battery ==\n"
            "no battery (desktop or unknown)\n");
}

TEST(ScanDump, BatteryLine) {
  struct Case {
    std::optional<platform::PowerStatus> power;
    std::string want;
  };
  // The cases pin which readings print a percentage with a charging flag and which fall back to
  // the no-battery line, including a percentage above 100 and an empty reading.
  const Case cases[] = {
      {platform::PowerStatus{1, 0, 64}, "64% charging=true"},
      {platform::PowerStatus{0, 8, 100}, "100% charging=false"},
      {platform::PowerStatus{255, 1, 0}, "0% charging=false"},  // AC line unknown: not charging
      {platform::PowerStatus{1, 128, 50}, "no battery (desktop or unknown)"},
      {platform::PowerStatus{1, 255, 50}, "no battery (desktop or unknown)"},
      {platform::PowerStatus{1, 0, 101}, "no battery (desktop or unknown)"},
      {platform::PowerStatus{1, 0, 255}, "no battery (desktop or unknown)"},
      {std::nullopt, "no battery (desktop or unknown)"},
  };
  TempFolder profile;
  // The empty profile is reused, and only the battery section is compared for each case.
  for (const Case& c : cases) {
    const Lines lines = split_lines(dump(fixture_env(profile.path(), test_now(), {}, c.power)));
    EXPECT_EQ(section(lines, "== battery =="), Lines{c.want});
  }
}

// Claude Code sessions in three projects, one of them with a subagent and an older transcript that no
// process keeps live; a Codex session; agent processes of every kind.
class FixtureProfile : public ::testing::Test {
 protected:
  FixtureProfile() {
    const std::string app = ".claude/projects/-work-app/";
    // The custom-title entry gives taskTitle="Login work". Because the last entry is the
    // assistant's answer, the session shows awaitingInput=true, and the "default" mode shows as
    // mode="default".
    waiting = profile.write(app + "aa11bb22-0000-4000-8000-000000000001.jsonl",
                            "{\"type\":\"custom-title\",\"customTitle\":\"Login work\"}\n" +
                                user_line(now - 95s, "Fix the login form", "default") +
                                assistant_text_line(now - 95s, "All done."));
    set_modified(waiting, now - 95s);
    // A transcript in the subagents folder named after the session counts toward kids=1. Its
    // message at now - 10s falls in the current minute of the stats.
    const fs::path sub = profile.write(app + "aa11bb22-0000-4000-8000-000000000001/subagents/agent-1.jsonl",
                                       user_line(now - 10s, "Look for the form"));
    set_modified(sub, now - 10s);
    // This is an older transcript of the same folder. The folder process 301 keeps only the newest
    // one live, so this one gets no session lines.
    const fs::path old =
        profile.write(app + "0ff1ce00-0000-4000-8000-000000000009.jsonl", user_line(now - 2h, "An old question"));
    set_modified(old, now - 2h);

    // The assistant entry, dated 20 s ahead, holds a Bash call and a question. The dump shows
    // busy=true, tool=Bash:npm test and question="Which database?".
    asking = profile.write(
        ".claude/projects/-work-api/cc33dd44-0000-4000-8000-000000000002.jsonl",
        user_line(now - 50s, "Move the models") + "{\"type\":\"assistant\",\"timestamp\":\"" + at(now + 20s) +
            "\",\"message\":{\"role\":\"assistant\",\"content\":["
            "{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":\"npm test\"}},"
            "{\"type\":\"tool_use\",\"name\":\"AskUserQuestion\",\"input\":{\"questions\":[{\"question\":"
            "\"Which database?\",\"header\":\"DB\",\"options\":[{\"label\":\"SQLite\"},{\"label\":\"Postgres\"}]}]}}"
            "]}}\n");
    set_modified(asking, now - 40s);  // the activity lies in the future, the file does not

    // The file name is not a session id, so its route line shows short=-.
    notes = profile.write(".claude/projects/-work-notes/notes.jsonl", user_line(now - 1000s, "Take notes"));
    set_modified(notes, now - 1000s);

    codex = profile.write(".codex/sessions/2025/06/01/rollout-c.jsonl",
                          "{\"type\":\"session_meta\",\"payload\":{\"id\":\"thread-1\",\"cwd\":\"/work/api\"}}\n"
                          "{\"timestamp\":\"" +
                              at(now - 300s) +
                              "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\",\"message\":\"Add "
                              "tests\"}}\n");
    set_modified(codex, now - 300s);

    // An OpenCode session of the folder where an OpenCode process runs, with no messages yet.
    const fs::path db_path = monitor::opencode_db_path(profile.path());
    // The database gets the three tables the reader expects, and one session row for /work/web
    // with no messages. time_updated is now - 600s in milliseconds, which shows as mtime=600s.
    fs::create_directories(db_path.parent_path());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_to_utf8(db_path).c_str(), &db), SQLITE_OK);
    const std::string updated_ms = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>((now - 600s).time_since_epoch()).count());
    const std::string sql =
        "CREATE TABLE session (id TEXT, parent_id TEXT, directory TEXT, title TEXT, slug TEXT, model TEXT, "
        "time_updated INTEGER, time_archived INTEGER);"
        "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
        "CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
        "INSERT INTO session VALUES ('ses_1', NULL, '/work/web', 'Ship the page', 'brave-otter', NULL, " +
        updated_ms + ", NULL);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // Processes 302, 306 and 303 name their session files. Process 301 is known only by its
    // folder. Process 304's folder has no session, so it gets a process line but no session line.
    // Process 305 matches the database row's directory.
    scan.claude_by_path = {{path_to_utf8(asking), 302}, {path_to_utf8(notes), 306}};
    scan.claude_by_folder = {{"/work/app", 301}};
    scan.codex_by_path = {{path_to_utf8(codex), 303}};
    scan.codex_by_folder = {{"/work/other", 304}};
    scan.opencode_by_folder = {{"/work/web", 305}};
    // For 302, the process's name and mode take precedence over the transcript, giving
    // taskTitle="Refactor" and mode="acceptEdits".
    scan.name_by_pid = {{302, "Refactor"}};
    scan.mode_by_pid = {{302, "acceptEdits"}};
    // An empty terminal name prints as terminal="".
    scan.terminal_by_pid = {{301, "Windows Terminal"}, {302, ""}, {303, "Alacritty"}, {304, ""}, {305, "Windows Terminal"}, {306, ""}};
  }

  std::string run() {
    // The reading {1, 0, 64} prints as "64% charging=true" in the battery section.
    ScanDumpEnv env = fixture_env(profile.path(), now, scan, platform::PowerStatus{1, 0, 64});
    env.modes = &modes;
    return dump(env);
  }

  TempFolder profile;
  SystemTime now = test_now();
  fs::path waiting, asking, notes, codex;
  ProcScan scan;
  control::ModeMemory modes;
};

TEST_F(FixtureProfile, PrintsEverySectionLineByLine) {
  // Per the stats line, the 5h window is 6 of 300 minutes, which is 2%. The 24h window is 6 of
  // 1440, which rounds to 0%.
  EXPECT_EQ(split_lines(run()),
            (Lines{
                "== process discovery ==",
                "Claude Code: pid=302 path=" + path_to_utf8(asking),
                "Claude Code: pid=306 path=" + path_to_utf8(notes),
                "Claude Code: pid=301 path=nil cwd=/work/app",
                "Codex: pid=303 path=" + path_to_utf8(codex),
                "Codex: pid=304 path=nil cwd=/work/other",
                "OpenCode: pid=305 path=nil cwd=/work/web",
                "== sessions ==",
                "Claude Code [app] live=true busy=false awaitingInput=true mode=\"default\" mtime=95s kids=1 "
                "taskTitle=\"Login work\" tool=- terminal=\"Windows Terminal\"",
                "    route: daemonBacked=false short=aa11bb22 setMode=refused (no screen to read the current mode "
                "from) reachable=[]",
                kOwnTerminalNote,
                "Claude Code [api] live=true busy=true awaitingInput=false mode=\"acceptEdits\" mtime=40s kids=0 "
                "taskTitle=\"Refactor\" tool=Bash:npm test terminal=\"\" question=\"Which database?\"",
                "    route: daemonBacked=false short=cc33dd44 setMode=refused (no screen to read the current mode "
                "from) reachable=[]",
                kOwnTerminalNote,
                "Codex [api] live=true busy=false awaitingInput=false mode=\"\" mtime=300s kids=0 taskTitle=\"\" "
                "tool=- terminal=\"Alacritty\"",
                "OpenCode [web] live=true busy=false awaitingInput=false mode=\"\" mtime=600s kids=0 "
                "taskTitle=\"Ship the page\" tool=- terminal=\"Windows Terminal\"",
                "Claude Code [notes] live=true busy=false awaitingInput=false mode=\"\" mtime=1000s kids=0 "
                "taskTitle=\"\" tool=- terminal=\"\"",
                "    route: daemonBacked=false short=- setMode=refused (no screen to read the current mode from) "
                "reachable=[]",
                kOwnTerminalNote,
                "== stats ==",
                // Six minutes with messages: now's (the subagent, the future answer), -1, -2, -5, -17, -120.
                "5h: 2% active 6m / 24h: 0% active 6m / 7d: 0% active 6m",
                "== battery ==",
                "64% charging=true",
            }));
}

TEST_F(FixtureProfile, ModifiedInTheFutureIsZeroSecondsOldAndAStaleToolIsNotShown) {
  // With a modification time in the future, the age shows as 0 s rather than a negative number.
  set_modified(asking, now + 15s);
  // The waiting session's tool call is older than 30 s: a stale tool is never shown.
  profile.write(".claude/projects/-work-app/aa11bb22-0000-4000-8000-000000000001.jsonl",
                user_line(now - 95s, "Fix the login form") + "{\"type\":\"assistant\",\"timestamp\":\"" +
                    at(now - 95s) +
                    "\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Read\",\"input\":{\"file_path\":"
                    "\"/work/app/login.ts\"}}]}}\n");
  // Writing the file resets its modification time, so it is set again after the rewrite.
  set_modified(waiting, now - 95s);
  const Lines sessions = section(split_lines(run()), "== sessions ==");
  // The eleven lines are 3 each for app, api and notes, plus 1 each for the two sessions that have
  // no route line.
  ASSERT_EQ(sessions.size(), 11u);
  EXPECT_EQ(sessions[0],
            "Claude Code [api] live=true busy=true awaitingInput=false mode=\"acceptEdits\" mtime=0s kids=0 "
            "taskTitle=\"Refactor\" tool=Bash:npm test terminal=\"\" question=\"Which database?\"");
  // The rewrite dropped the title entry and the mode, so taskTitle and mode are empty, while the
  // subagent still counts as kids=1.
  EXPECT_EQ(sessions[3],
            "Claude Code [app] live=true busy=false awaitingInput=true mode=\"\" mtime=95s kids=1 taskTitle=\"\" "
            "tool=- terminal=\"Windows Terminal\"");
}

// A transcript, a process's name or its terminal's title may hold escape sequences and line breaks: the
// dump shows them escaped, so a terminal showing it neither acts on them nor splits a line.
TEST_F(FixtureProfile, ControlCharactersInTextsAreWrittenEscaped) {
  profile.write(".claude/projects/-work-api/cc33dd44-0000-4000-8000-000000000002.jsonl",
                user_line(now - 50s, "Move the models") + "{\"type\":\"assistant\",\"timestamp\":\"" + at(now + 20s) +
                    "\",\"message\":{\"role\":\"assistant\",\"content\":["
                    "{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":\"npm\\u0007 test\"}},"
                    "{\"type\":\"tool_use\",\"name\":\"AskUserQuestion\",\"input\":{\"questions\":[{\"question\":"
                    "\"Wipe\\u001b[2J\\u009b0m it?\",\"options\":[{\"label\":\"Yes\"}]}]}}]}}\n");
  set_modified(asking, now - 40s);
  scan.name_by_pid = {{302, "Re\x1b[31mfactor"}};
  // A raw escape sequence and a line feed in a terminal title would otherwise split the session
  // line in two.
  scan.terminal_by_pid[302] = "\x1b]0;owned\x07\nthe next line";
  const std::string out = run();
  // The output is checked one scalar at a time; line feeds are the only control characters
  // allowed.
  for (const char32_t c : text::to_scalars(out)) {
    if (c != U'\n') {
      EXPECT_FALSE(text::is_control(c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  const Lines sessions = section(split_lines(out), "== sessions ==");
  ASSERT_EQ(sessions.size(), 11u);
  EXPECT_EQ(sessions[3],
            "Claude Code [api] live=true busy=true awaitingInput=false mode=\"acceptEdits\" mtime=40s kids=0 "
            "taskTitle=\"Re\\u001b[31mfactor\" tool=Bash:npm\\u0007 test "
            "terminal=\"\\u001b]0;owned\\u0007\\u000athe next line\" question=\"Wipe\\u001b[2J\\u009b0m it?\"");
}

TEST_F(FixtureProfile, ASessionWithNoProcessIsLeftOutAndAFolderProcessKeepsOnlyTheNewestLive) {
  // With these cleared, only folder processes 301 and 304 remain, and /work/other has no session
  // file.
  scan.claude_by_path.clear();
  scan.codex_by_path.clear();
  scan.opencode_by_folder.clear();
  const Lines sessions = section(split_lines(run()), "== sessions ==");
  // The older app transcript stays out, because the folder process keeps only the newest session
  // live.
  ASSERT_EQ(sessions.size(), 3u);  // the waiting session and its route lines
  EXPECT_TRUE(sessions[0].starts_with("Claude Code [app] live=true")) << sessions[0];
}

// The folder process's registry file names the folder's older session, which runs a long tool: the dump
// files the process by that transcript and shows the session at work, and the newer one is not live.
TEST_F(FixtureProfile, AFolderProcessIsFiledByTheSessionItsRegistryNamesAndShownAsItReportsIt) {
  const fs::path old =
      profile.path() / ".claude" / "projects" / "-work-app" / "0ff1ce00-0000-4000-8000-000000000009.jsonl";
  profile.write(".claude/projects/-work-app/0ff1ce00-0000-4000-8000-000000000009.jsonl",
                user_line(now - 2h, "Run the suite") + "{\"type\":\"assistant\",\"timestamp\":\"" + at(now - 2h) +
                    "\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"name\":\"Bash\",\"input\":{\"command\":"
                    "\"npm run e2e\"}}]}}\n");
  set_modified(old, now - 2h);
  // The registry entry for 301 names the older session as busy. Its procStart matches the start
  // time the scan reports for 301, so the dump accepts the entry.
  profile.write(".claude/sessions/301.json",
                R"({"pid":301,"sessionId":"0ff1ce00-0000-4000-8000-000000000009","status":"busy","procStart":"777"})");
  scan.start_by_pid[301] = {777, std::nullopt};
  const Lines lines = split_lines(run());
  // The process section shows the process as the scan found it.
  const Lines processes = section(lines, "== process discovery ==");
  // The registry entry changes how sessions are filed, not the process line, which keeps the
  // folder form.
  EXPECT_EQ(std::find(processes.begin(), processes.end(), "Claude Code: pid=301 path=" + path_to_utf8(old)),
            processes.end());
  EXPECT_NE(std::find(processes.begin(), processes.end(), "Claude Code: pid=301 path=nil cwd=/work/app"),
            processes.end());
  const Lines sessions = section(lines, "== sessions ==");
  const auto app = std::find_if(sessions.begin(), sessions.end(),
                                [](const std::string& l) { return l.starts_with("Claude Code [app]"); });
  ASSERT_NE(app, sessions.end());
  // The session is two hours old yet shows busy=true and its Bash tool, as the registry reports
  // it.
  EXPECT_EQ(*app,
            "Claude Code [app] live=true busy=true awaitingInput=false mode=\"\" mtime=7200s kids=0 taskTitle=\"\" "
            "tool=Bash:npm run e2e terminal=\"Windows Terminal\"");
  // Exactly one app line shows that the newer transcript was not listed as live alongside it.
  EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(),
                          [](const std::string& l) { return l.starts_with("Claude Code [app]"); }),
            1);
}

// The folder process's registry file names the session another process names on its command line: the
// process section still shows both as the scan found them, the folder one by its folder.
TEST_F(FixtureProfile, TheProcessSectionShowsAFolderProcessWhoseSessionAnotherProcessNames) {
  // Process 307 names the waiting transcript on its command line, while 301's registry entry names
  // the same session.
  scan.claude_by_path.push_back({path_to_utf8(waiting), 307});
  scan.terminal_by_pid[307] = "";
  profile.write(".claude/sessions/301.json",
                R"({"pid":301,"sessionId":"aa11bb22-0000-4000-8000-000000000001","status":"idle","procStart":"777"})");
  scan.start_by_pid[301] = {777, std::nullopt};
  const Lines processes = section(split_lines(run()), "== process discovery ==");
  // Both processes keep their own lines. 307 is listed by path among the by-path entries, ahead of
  // the folder process 301.
  EXPECT_EQ(processes, (Lines{
                           "Claude Code: pid=302 path=" + path_to_utf8(asking),
                           "Claude Code: pid=306 path=" + path_to_utf8(notes),
                           "Claude Code: pid=307 path=" + path_to_utf8(waiting),
                           "Claude Code: pid=301 path=nil cwd=/work/app",
                           "Codex: pid=303 path=" + path_to_utf8(codex),
                           "Codex: pid=304 path=nil cwd=/work/other",
                           "OpenCode: pid=305 path=nil cwd=/work/web",
                       }));
}

// The file under the folder process's id was left by an earlier process with that id: it files nothing,
// and the folder's newest session stays the live one.
TEST_F(FixtureProfile, AFileLeftUnderAReusedIdFilesNothing) {
  profile.write(".claude/sessions/301.json",
                R"({"pid":301,"sessionId":"0ff1ce00-0000-4000-8000-000000000009","status":"busy","procStart":"555"})");
  // The file records procStart 555 but the scan reports 777 for 301, so the entry belongs to an
  // earlier process with that id and is ignored.
  scan.start_by_pid[301] = {777, std::nullopt};
  const Lines sessions = section(split_lines(run()), "== sessions ==");
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions[0],
            "Claude Code [app] live=true busy=false awaitingInput=true mode=\"default\" mtime=95s kids=1 "
            "taskTitle=\"Login work\" tool=- terminal=\"Windows Terminal\"");
  EXPECT_EQ(std::count_if(sessions.begin(), sessions.end(),
                          [](const std::string& l) { return l.starts_with("Claude Code [app]"); }),
            1);
}

// Sessions that the fake daemon runs, each in its own state: what the route lines say, and that the dump
// only listens (no key reaches a session) and prints no key or token.
class DaemonRoutes : public ::testing::Test {
 protected:
  DaemonRoutes() : daemon(t.home(), t.runtime()) {}
  ~DaemonRoutes() override {
    // At teardown, every protocol error the fake daemon saw is reported as a test failure.
    for (const auto& e : daemon.protocol_errors()) ADD_FAILURE() << e;
  }

  // A job whose transcript was last written `age` ago (its last entry `activity_age` ago), with a registry
  // status when given, kept live by a process naming it.
  void add(fakes::FakeJob job, std::chrono::seconds age, std::chrono::seconds activity_age, const std::string& mode,
           std::optional<std::string> registry) {
    // The short id is copied before the job is moved into the daemon.
    const std::string short_id = job.short_id;
    daemon.add_job(std::move(job));
    const fs::path transcript = path_from_utf8(daemon.session_id(short_id));
    fs::create_directories(transcript.parent_path());
    std::ofstream(transcript, std::ios::binary)
        << user_line(now - activity_age, "Do the thing", mode) + assistant_text_line(now - activity_age, "Done.");
    // The modification time is set after writing, because the write resets it. age and
    // activity_age can therefore differ.
    set_modified(transcript, now - age);
    if (registry) {
      t.write(".claude/sessions/" + short_id + ".json",
              "{\"sessionId\":\"" + daemon.uuid(short_id) + "\",\"status\":\"" + *registry + "\"}");
    }
    // Each job gets a distinct pid, counting up from 500 in the order the jobs were added.
    scan.claude_by_path.push_back(
        {daemon.session_id(short_id), static_cast<monitor::ProcessId>(scan.claude_by_path.size() + 500)});
  }

  Lines sessions() {
    ScanDumpEnv env = fixture_env(t.home(), now, scan, std::nullopt);
    env.modes = &modes;
    env.daemon_timings = ipc::fast_site(t).timings;
    // The counter is shared, so copies of the lambda advance one count. Each reading is 2513 ms
    // after the previous one (0, 2513, 5026, ...), so every screen read that takes one start and
    // one end reading reports readMs=2513.
    auto ticks = std::make_shared<int>(0);
    env.stopwatch = [ticks] { return std::chrono::steady_clock::time_point{} + 2513ms * (*ticks)++; };
    text = dump(env);
    return section(split_lines(text), "== sessions ==");
  }

  ipc::TempProfile t;
  fakes::FakeDaemon daemon;
  SystemTime now = test_now();
  ProcScan scan;
  control::ModeMemory modes;
  std::string text;
};

std::string session_head(const std::string& mode, int mtime, bool busy) {
  // A busy session is never shown as awaiting input, and an idle one always is.
  return "Claude Code [work] live=true busy=" + std::string(busy ? "true" : "false") +
         " awaitingInput=" + (busy ? "false" : "true") + " mode=\"" + mode + "\" mtime=" + std::to_string(mtime) +
         "s kids=0 taskTitle=\"\" tool=- terminal=\"\"";
}

TEST_F(DaemonRoutes, EachStateGivesItsRouteSendAndNoteLines) {
  using fakes::FakeJob;
  // This job is plan and idle, with the daemon's mode known to be plan.
  add({.short_id = "3f2a9c1b", .mode = PermissionMode::plan}, 100s, 100s, "plan", "idle");
  // This job's activity was 5 s ago with a busy registry, so it shows busy=true, an empty
  // reachable list and the working note.
  add({.short_id = "4a4a4a4a", .state_tempo = "active"}, 200s, 5s, "default", "busy");
  // The blocked tempo routes a send through the control pipe as a reply instead of a paste.
  add({.short_id = "5b5b5b5b", .state_tempo = "blocked"}, 300s, 300s, "", "idle");
  // With no state tempo and no banner in the replay, the mode cannot be observed, so setting it is
  // refused.
  add({.short_id = "6c6c6c6c", .state_tempo = std::nullopt, .list_tempo = "idle", .replay_banner = false}, 400s, 400s,
      "default", "idle");
  // The job never goes live, so its screen read times out and it is shown as not idle.
  add({.short_id = "7d7d7d7d", .goes_live = false}, 500s, 500s, "acceptEdits", std::nullopt);

  const std::string working_note =
      "    note: This session is working, so its mode cannot be changed yet: a busy session does not reliably act "
      "on the key. It is offered again when the turn finishes, or press Shift+Tab in the session yourself.";
  EXPECT_EQ(sessions(),
            (Lines{
                session_head("plan", 100, false),
                "    route: daemonBacked=true short=3f2a9c1b transcriptMode=\"plan\" knownMode=\"plan\" "
                "observedMode=\"plan\" readMs=2513 idle=true setMode=daemon pty reachable=[\"default\", "
                "\"acceptEdits\", \"auto\"]",
                "    send: tempo=Some(Idle) route=daemon paste (pty, confirmed from the screen echo)",

                "Claude Code [work] live=true busy=true awaitingInput=false mode=\"default\" mtime=200s kids=0 "
                "taskTitle=\"\" tool=- terminal=\"\"",
                "    route: daemonBacked=true short=4a4a4a4a transcriptMode=\"default\" knownMode=\"default\" "
                "observedMode=\"default\" readMs=2513 idle=false setMode=daemon pty reachable=[]",
                "    send: tempo=Some(Active) route=daemon paste (pty, confirmed from the screen echo)",
                working_note,

                session_head("", 300, false),
                "    route: daemonBacked=true short=5b5b5b5b transcriptMode=\"\" knownMode=\"an unknown mode\" "
                "observedMode=\"default\" readMs=2513 idle=true setMode=daemon pty reachable=[\"default\", "
                "\"acceptEdits\", \"plan\", \"auto\"]",
                "    send: tempo=Some(Blocked) route=daemon reply (rendezvous enqueue, control pipe)",

                session_head("default", 400, false),
                "    route: daemonBacked=true short=6c6c6c6c transcriptMode=\"default\" knownMode=\"default\" "
                "observedMode=\"none (no banner in the replay)\" readMs=2513 idle=true setMode=refused (mode could "
                "not be confirmed) reachable=[\"acceptEdits\", \"plan\", \"auto\"]",
                "    send: tempo=None route=daemon reply (rendezvous enqueue, control pipe)",

                session_head("acceptEdits", 500, false),
                "    route: daemonBacked=true short=7d7d7d7d transcriptMode=\"acceptEdits\" knownMode=\"acceptEdits\" "
                "observedMode=\"unreadable (the session did not finish sending its screen in time)\" readMs=2513 "
                "idle=false setMode=refused (mode could not be confirmed) reachable=[]",
                "    send: tempo=Some(Idle) route=daemon paste (pty, confirmed from the screen echo)",
                working_note,
            }));

  // Each job's screen was read once, and nothing but the greeting went to it.
  for (const std::string s : {"3f2a9c1b", "4a4a4a4a", "5b5b5b5b", "6c6c6c6c", "7d7d7d7d"}) {
    // Each session's terminal received exactly one greeting made of a pong and an auth frame, and
    // no keys.
    const std::string hello = ipc::pong_frame() + ipc::auth_frame(daemon.token(s));
    EXPECT_EQ(daemon.pty_received(s), Lines{hello}) << s;
    EXPECT_EQ(text.find(daemon.token(s)), std::string::npos) << s;
  }
  // Reading the screen left the daemon's mode for the job at plan and delivered nothing.
  EXPECT_EQ(daemon.mode("3f2a9c1b"), PermissionMode::plan);
  EXPECT_TRUE(daemon.delivered("3f2a9c1b").empty());
  // Only list requests went to the control pipe, and no key is printed.
  for (const std::string& r : daemon.control_received()) EXPECT_EQ(r, "{\"op\":\"list\",\"proto\":1}\n");
  EXPECT_EQ(text.find(daemon.control_key()), std::string::npos);
}

TEST_F(DaemonRoutes, AScreenThatCannotBeReadCarriesTheFailureAndAModeMemoryIsKnown) {
  add({.short_id = "3f2a9c1b"}, 100s, 100s, "default", "idle");
  // The remembered change to plan overrides the transcript's default, so the route line shows
  // knownMode="plan".
  modes.remember_mode_change(daemon.session_id("3f2a9c1b"), PermissionMode::plan,
                             PermissionMode::default_mode);
  // When the control pipe refuses the protocol check, the screen is never opened, so the session's
  // terminal receives nothing at all.
  daemon.set_control_script({.refuse_code = "EPROTO"});
  const Lines lines = sessions();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "    route: daemonBacked=true short=3f2a9c1b transcriptMode=\"default\" knownMode=\"plan\" "
            "observedMode=\"unreadable (the Claude Code daemon did not accept a protocol check)\" readMs=2513 "
            "idle=true setMode=refused (mode could not be confirmed) reachable=[\"default\", \"acceptEdits\", "
            "\"auto\"]");
  EXPECT_TRUE(daemon.pty_received("3f2a9c1b").empty());
}

TEST_F(DaemonRoutes, AnOutputThatFailsEndsTheDumpBeforeTheDaemonIsAsked) {
  add({.short_id = "3f2a9c1b"}, 100s, 100s, "default", "idle");
  ScanDumpEnv env = fixture_env(t.home(), now, scan, std::nullopt);
  env.modes = &modes;
  env.daemon_timings = ipc::fast_site(t).timings;
  // A stream with no buffer has badbit set from the start, so every write fails. The dump stops
  // before it contacts the daemon, which leaves both the terminal and the control pipe untouched.
  std::ostream gone(nullptr);  // a reader that has gone: every write fails
  write_scan_dump(gone, env);
  EXPECT_TRUE(daemon.pty_received("3f2a9c1b").empty());
  EXPECT_TRUE(daemon.control_received().empty());
}

}  // namespace
}  // namespace kavel::startup
