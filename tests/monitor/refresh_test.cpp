#include "monitor/refresh.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "control/mode_memory.h"
#include "monitor/path_keys.h"
#include "monitor/snapshot_json.h"
#include "support/claude_transcripts.h"
#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;
using namespace std::chrono_literals;

constexpr ProcessId kClaudePid = 4242;
constexpr ProcessId kTerminalPid = 77;
// When the process under kClaudePid started, in the ticks the process table counts.
constexpr std::uint64_t kClaudeStart = 34782;

class RefreshTicks : public ::testing::Test {
 protected:
  RefreshTicks() {
    transcript = profile.write(".claude/projects/-work-app/0a1b2c3d-1111-2222-3333-444455556666.jsonl",
                               "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(now - 5s) +
                                   "\",\"message\":{\"role\":\"user\",\"content\":\"Fix the login\"},"
                                   "\"permissionMode\":\"plan\"}\n");
    env.profile = profile.path();
    env.clock = [this] { return now; };
    env.scan = [this](platform::ProcessTable& table) {
      table = platform::ProcessTable(
          {platform::ProcessRecord{kTerminalPid, std::nullopt, "WindowsTerminal.exe", {}, {}, {}, false, {}, {}},
           platform::ProcessRecord{kClaudePid, kTerminalPid, "claude", {}, {}, {}, false, {}, {}}});
      ProcScan scan;
      if (claude_running) scan.claude_by_path.push_back(ProcEntry{path_to_utf8(transcript), kClaudePid});
      scan.start_by_pid[kClaudePid] = platform::ProcessStart{kClaudeStart, std::nullopt};
      return scan;
    };
    env.power = [] { return std::optional<platform::PowerStatus>(platform::PowerStatus{1, 0, 64}); };
    env.foreground_pid = [this] { return foreground; };
    env.daemon = DaemonView{[](const std::string&) { return false; }, [](const std::string&) { return std::nullopt; }};
    env.modes = &modes;
  }

  UiState tick() { return build_ui_state(state, env).state; }

  TempFolder profile;
  fs::path transcript;
  SystemTime now = Clock::now();
  bool claude_running = true;
  std::optional<std::uint32_t> foreground;
  control::ModeMemory modes;
  RefreshEnv env;
  RefreshState state;
};

TEST_F(RefreshTicks, AMissedScanIsGracedOnceAndDoneIsLatchedUntilATerminalComesToTheFront) {
  UiState s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.claude, "running");
  EXPECT_EQ(s.sessions[0].prompt, "Fix the login");
  EXPECT_EQ(s.sessions[0].mode, "plan");
  EXPECT_EQ(s.battery, (Battery{64, true}));
  EXPECT_EQ(s.pet, "fireball");

  claude_running = false;  // missed once: still live
  s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_live);
  EXPECT_EQ(s.claude, "running");

  s = tick();  // missed twice: gone, and the agent is done
  EXPECT_TRUE(s.sessions.empty());
  EXPECT_EQ(s.claude, "done");
  now += 60s;
  EXPECT_EQ(tick().claude, "done");

  foreground = kClaudePid;  // not a terminal
  EXPECT_EQ(tick().claude, "done");
  foreground = kTerminalPid;
  EXPECT_EQ(tick().claude, "inactive");
}

TEST_F(RefreshTicks, PublishingSwapsBothValuesAndEmitsTheSameSnapshot) {
  Guarded<UiState> ui;
  Guarded<ProcIndex> index;
  std::vector<std::pair<std::string, std::string>> events;
  const StateEmitter emit = [&](std::string_view event, std::string payload) {
    events.emplace_back(event, std::move(payload));
    return Status{};
  };
  EXPECT_EQ(get_state(ui).pet, "codex");  // before the first tick: the initial snapshot
  publish_tick(build_ui_state(state, env), ui, index, emit);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "state");
  EXPECT_EQ(events[0].second, ui_state_to_json(get_state(ui)));
  EXPECT_EQ(index.copy().pid_by_path.count(normalize_path(path_to_utf8(transcript))), 1u);

  const StateEmitter failing = [](std::string_view, std::string) -> Status { return make_error("no page"); };
  publish_tick(build_ui_state(state, env), ui, index, failing);  // a failed emit is dropped
  EXPECT_EQ(get_state(ui).sessions.size(), 1u);
}

// A Codex session that runs on without writing for hours stays live for its process, and Codex does not
// read as done meanwhile; one named on a command line likewise.
TEST_F(RefreshTicks, ALiveCodexSessionStaysWhateverItsAge) {
  const auto rollout = [&](const std::string& name, std::chrono::hours age) {
    const fs::path p = profile.write(".codex/sessions/2025/06/01/" + name + ".jsonl",
                                     R"({"type":"session_meta","payload":{"id":")" + name +
                                         R"(","cwd":"/home/ana/app"}})" "\n");
    kavel::testing::set_modified(p, now - age);
    return p;
  };
  rollout("quiet", 7h);
  const fs::path resumed = rollout("resumed", 30h);
  rollout("finished", 9h);
  bool codex_running = true;
  env.scan = [&](platform::ProcessTable& table) {
    table = platform::ProcessTable();
    ProcScan scan;
    if (codex_running) {
      scan.codex_by_folder.push_back({"/home/ana/app", 501});
      scan.codex_by_path.push_back({path_to_utf8(resumed), 502});
    }
    return scan;
  };
  fs::remove(transcript);
  const auto ids = [](const UiState& s) {
    std::vector<std::string> out;
    for (const auto& row : s.sessions) out.push_back(path_to_utf8(fs::path(row.id).stem()) + (row.is_live ? " live" : ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int i = 0; i < 2; ++i) {
    const UiState s = tick();
    EXPECT_EQ(ids(s), (std::vector<std::string>{"quiet live", "resumed live"}));
    EXPECT_NE(s.codex, "done");
    now += 3s;
  }
  codex_running = false;
  tick();
  const UiState s = tick();
  EXPECT_TRUE(s.sessions.empty());
  EXPECT_EQ(s.codex, "done");
}

// A registry file as Claude Code writes one for its process, which started at `start`.
void write_registry(TempFolder& profile, ProcessId pid, const std::string& session, const std::string& status,
                    std::uint64_t start = kClaudeStart) {
  profile.write(".claude/sessions/" + std::to_string(pid) + ".json",
                "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"" + session + "\",\"cwd\":\"/work/app\"" +
                    ",\"procStart\":\"" + std::to_string(start) + "\"" +
                    (status.empty() ? "" : ",\"status\":\"" + status + "\"") + ",\"kind\":\"interactive\"}");
}

// A long Bash tool: the transcript's last entry is the call, written ten minutes ago.
TEST_F(RefreshTicks, ASessionIsBusyWhileItsRegistrySaysSoAndWaitsTheMomentItSaysWaiting) {
  const auto write_tool_call = [&](SystemTime at) {
    profile.write(".claude/projects/-work-app/0a1b2c3d-1111-2222-3333-444455556666.jsonl",
                  "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(at) +
                      "\",\"message\":{\"role\":\"user\",\"content\":\"Run the tests\"}}\n"
                      "{\"type\":\"assistant\",\"timestamp\":\"" + format_rfc3339(at) +
                      "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\","
                      "\"name\":\"Bash\",\"input\":{\"command\":\"npm test\"}}]}}\n");
    kavel::testing::set_modified(transcript, at);
  };
  write_tool_call(now - 600s);
  const std::string session = "0a1b2c3d-1111-2222-3333-444455556666";
  write_registry(profile, kClaudePid, session, "busy");
  UiState s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_busy);
  EXPECT_TRUE(s.sessions[0].any_busy);
  EXPECT_EQ(s.sessions[0].current_tool, (CurrentTool{"Bash", "npm test"}));
  EXPECT_FALSE(s.sessions[0].awaiting_input);
  EXPECT_EQ(s.claude, "running");

  // A permission prompt for the next call, drawn just now: the user is wanted at once.
  write_tool_call(now - 2s);
  write_registry(profile, kClaudePid, session, "waiting");
  s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_FALSE(s.sessions[0].is_busy);
  EXPECT_EQ(s.sessions[0].current_tool, std::nullopt);
  EXPECT_TRUE(s.sessions[0].awaiting_input);

  // A file left by a process that no longer runs says nothing; the transcript's age decides again.
  fs::remove(profile.path() / ".claude/sessions/4242.json");
  write_registry(profile, 999, session, "waiting");
  s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_busy);
  EXPECT_FALSE(s.sessions[0].awaiting_input);
}

// Two interactive sessions in one folder; the one started second has ended, and its transcript is the
// folder's newest. The running process's registry file names its own session.
TEST_F(RefreshTicks, TheSessionARegistryFileNamesIsTheProcesssOwnAndTheNewestEndedOneIsNot) {
  fs::remove(transcript);
  const std::string running = "aaaa1111-0000-4000-8000-000000000001";
  const std::string ended = "bbbb2222-0000-4000-8000-000000000002";
  // As the listing names them, so that they compare with the rows' ids.
  const fs::path running_path = profile.path() / ".claude" / "projects" / "-work-app" / (running + ".jsonl");
  kavel::testing::write_file(running_path, kavel::testing::conversation(now - 3600s), now - 3600s);
  const fs::path ended_path = profile.path() / ".claude" / "projects" / "-work-app" / (ended + ".jsonl");
  kavel::testing::write_file(ended_path, kavel::testing::conversation(now - 60s), now - 60s);
  write_registry(profile, kClaudePid, running, "idle");
  constexpr ProcessId kOtherPid = 4343;
  bool other_running = false;
  env.scan = [&](platform::ProcessTable& table) {
    table = platform::ProcessTable(
        {platform::ProcessRecord{kTerminalPid, std::nullopt, "WindowsTerminal.exe", {}, {}, {}, false, {}, {}},
         platform::ProcessRecord{kClaudePid, kTerminalPid, "claude", {}, {}, {}, false, {}, {}}});
    ProcScan scan;
    scan.claude_by_folder.push_back({"/work/app", kClaudePid});
    scan.terminal_by_pid[kClaudePid] = "Windows Terminal";
    scan.start_by_pid[kClaudePid] = platform::ProcessStart{kClaudeStart, std::nullopt};
    if (other_running) scan.claude_by_folder.push_back({"/work/app", kOtherPid});
    return scan;
  };
  const TickResult first = build_ui_state(state, env);
  ASSERT_EQ(first.state.sessions.size(), 1u);
  EXPECT_EQ(first.state.sessions[0].id, path_to_utf8(running_path));
  EXPECT_TRUE(first.state.sessions[0].is_live);
  EXPECT_EQ(first.state.sessions[0].terminal, "Windows Terminal");
  // What is typed into the row reaches that process's terminal.
  const auto pid = find_live_process(path_to_utf8(running_path), first.index);
  ASSERT_TRUE(pid.ok()) << pid.error().message;
  EXPECT_EQ(pid.value(), kClaudePid);
  EXPECT_FALSE(find_live_process(path_to_utf8(ended_path), first.index).ok());

  // A second process there without a file of its own takes the newest of the others, not the named one.
  other_running = true;
  const UiState both = tick();
  ASSERT_EQ(both.sessions.size(), 2u);
  EXPECT_EQ(both.sessions[0].id, path_to_utf8(ended_path));
  EXPECT_EQ(both.sessions[1].id, path_to_utf8(running_path));
  EXPECT_TRUE(both.sessions[0].is_live && both.sessions[1].is_live);
}

// A Read call and its result ten minutes old, then a new prompt two minutes ago; the registry says busy
// (the model is thinking): the row is busy, but the finished Read is not its tool.
TEST_F(RefreshTicks, AFinishedToolIsNotShownForASessionReportedBusy) {
  profile.write(".claude/projects/-work-app/0a1b2c3d-1111-2222-3333-444455556666.jsonl",
                "{\"type\":\"assistant\",\"timestamp\":\"" + format_rfc3339(now - 600s) +
                    "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"r1\","
                    "\"name\":\"Read\",\"input\":{\"file_path\":\"README.md\"}}]}}\n"
                    "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(now - 600s) +
                    "\",\"message\":{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":"
                    "\"r1\",\"content\":\"# App\"}]}}\n"
                    "{\"type\":\"user\",\"timestamp\":\"" + format_rfc3339(now - 120s) +
                    "\",\"message\":{\"role\":\"user\",\"content\":\"Now add a licence\"}}\n");
  kavel::testing::set_modified(transcript, now - 120s);
  write_registry(profile, kClaudePid, "0a1b2c3d-1111-2222-3333-444455556666", "busy");
  const UiState s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_TRUE(s.sessions[0].is_busy);
  EXPECT_EQ(s.sessions[0].prompt, "Now add a licence");
  EXPECT_EQ(s.sessions[0].current_tool, std::nullopt);
}

// One folder, a process known only by it, and two transcripts: the process's own session (older) and a
// newer one that has ended.
class FolderProcess : public RefreshTicks {
 protected:
  FolderProcess() {
    fs::remove(transcript);
    own_path = profile.path() / ".claude" / "projects" / "-work-app" / (own + ".jsonl");
    kavel::testing::write_file(own_path, kavel::testing::conversation(now - 3600s), now - 3600s);
    ended_path = profile.path() / ".claude" / "projects" / "-work-app" / (ended + ".jsonl");
    kavel::testing::write_file(ended_path, kavel::testing::conversation(now - 60s), now - 60s);
    env.scan = [this](platform::ProcessTable& table) {
      table = platform::ProcessTable();
      ProcScan scan;
      if (claude_running) {
        scan.claude_by_folder.push_back({"/work/app", kClaudePid});
        scan.terminal_by_pid[kClaudePid] = "Windows Terminal";
        scan.start_by_pid[kClaudePid] = platform::ProcessStart{start, std::nullopt};
      }
      return scan;
    };
  }

  std::vector<std::string> live_rows() {
    std::vector<std::string> out;
    for (const Session& row : tick().sessions) {
      if (row.is_live) out.push_back(path_to_utf8(fs::path(row.id).stem()));
    }
    return out;
  }

  const std::string own = "aaaa1111-0000-4000-8000-000000000001";
  const std::string ended = "bbbb2222-0000-4000-8000-000000000002";
  fs::path own_path, ended_path;
  std::uint64_t start = kClaudeStart;
};

// Claude Code deletes its registry file a moment before its process goes: a tick in between sees the
// process by its folder alone while its session is still kept live by the grace. The ended session must
// not take the folder's place.
TEST_F(FolderProcess, NoGhostRowWhenTheRegistryFileGoesATickBeforeTheProcess) {
  write_registry(profile, kClaudePid, own, "idle");
  EXPECT_EQ(live_rows(), (std::vector<std::string>{own}));
  fs::remove(profile.path() / ".claude" / "sessions" / (std::to_string(kClaudePid) + ".json"));
  EXPECT_EQ(live_rows(), (std::vector<std::string>{own}));
  claude_running = false;
  EXPECT_EQ(live_rows(), std::vector<std::string>{});
  EXPECT_EQ(live_rows(), std::vector<std::string>{});
}

// A process that goes on running without its file counts by its folder again once the grace has let its
// session go.
TEST_F(FolderProcess, AProcessThatOutlivesItsFileTakesItsFolderPlaceAfterTheGrace) {
  write_registry(profile, kClaudePid, own, "idle");
  EXPECT_EQ(live_rows(), (std::vector<std::string>{own}));
  fs::remove(profile.path() / ".claude" / "sessions" / (std::to_string(kClaudePid) + ".json"));
  EXPECT_EQ(live_rows(), (std::vector<std::string>{own}));
  EXPECT_EQ(live_rows(), (std::vector<std::string>{ended}));
}

// The file under the process's id was left by an earlier process that got the same id: it names that
// process's session, not this one's. The new process is known by its folder alone and keeps its newest
// session live.
TEST_F(FolderProcess, AFileLeftUnderAReusedIdDoesNotFileTheNewProcess) {
  write_registry(profile, kClaudePid, own, "busy", kClaudeStart - 5000);
  const UiState s = tick();
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].id, path_to_utf8(ended_path));
  EXPECT_FALSE(s.sessions[0].is_busy);  // the stale "busy" speaks for nobody
}

}  // namespace
}  // namespace kavel::monitor
