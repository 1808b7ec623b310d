#include "monitor/refresh.h"

#include <gtest/gtest.h>

#include "monitor/path_keys.h"
#include "monitor/snapshot_json.h"
#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;
using namespace std::chrono_literals;

constexpr ProcessId kClaudePid = 4242;
constexpr ProcessId kTerminalPid = 77;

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
          {platform::ProcessRecord{kTerminalPid, std::nullopt, "WindowsTerminal.exe", {}, {}, {}},
           platform::ProcessRecord{kClaudePid, kTerminalPid, "claude", {}, {}, {}}});
      ProcScan scan;
      if (claude_running) scan.claude_by_path.push_back(ProcEntry{path_to_utf8(transcript), kClaudePid});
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

}  // namespace
}  // namespace kavel::monitor
