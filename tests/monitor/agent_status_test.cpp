/*
 * Tests StatusLatch, which turns agent session records into per-slot status text. A "done" status
 * sticks until a terminal comes to the front, and only a rising edge of that signal clears it.
 * Also tests the terminal-name check and the mapping from a power reading to an optional Battery.
 */
#include "monitor/agent_status.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

using namespace std::chrono_literals;
// A fixed instant 50 years past the epoch, so kNow minus any session age stays after the epoch.
const SystemTime kNow = SystemTime{} + std::chrono::hours(24 * 365 * 50);

SessionInfo codex(bool live, std::chrono::seconds ago) {
  SessionInfo s;
  s.kind = AgentKind::codex;
  s.live = live;
  s.modified = kNow - ago;
  return s;
}

// Reads slot 1, where the codex sessions in these tests are expected to land.
std::string_view codex_status(const StatusLatch& l) { return agent_status_text(l.status[1]); }

// A live session touched 5s ago is running; one touched 60s ago is inactive. Once no live session
// remains the slot turns done, stays done even with no sessions at all, and clears when a terminal
// comes to the front.
TEST(StatusLatch, DoneAfterTheLastLiveSessionAndLatchedUntilATerminalComesToTheFront) {
  StatusLatch latch;
  latch.update({codex(true, 5s)}, kNow);
  EXPECT_EQ(codex_status(latch), "running");
  latch.update({codex(true, 60s)}, kNow);
  EXPECT_EQ(codex_status(latch), "inactive");  // live but idle
  latch.update({codex(false, 60s)}, kNow);
  EXPECT_EQ(codex_status(latch), "done");
  latch.update({}, kNow);
  EXPECT_EQ(codex_status(latch), "done");
  EXPECT_EQ(agent_status_text(latch.status[0]), "inactive");

  latch.terminal_in_front(true);
  EXPECT_EQ(codex_status(latch), "inactive");
}

// A done set while the terminal is already in front survives another true; only the next
// false-then-true edge clears it.
TEST(StatusLatch, DoneSetWhileATerminalIsInFrontWaitsForTheNextRisingEdge) {
  StatusLatch latch;
  latch.terminal_in_front(true);
  latch.update({codex(true, 60s)}, kNow);
  latch.update({}, kNow);
  latch.terminal_in_front(true);
  EXPECT_EQ(codex_status(latch), "done");
  latch.terminal_in_front(false);
  EXPECT_EQ(codex_status(latch), "done");
  latch.terminal_in_front(true);
  EXPECT_EQ(codex_status(latch), "inactive");
}

// Names are matched regardless of case and with or without ".exe"; an empty name is not a
// terminal.
TEST(IsTerminalExecutable, KnownTerminalsInAnyCase) {
  EXPECT_TRUE(is_terminal_executable("WindowsTerminal"));
  EXPECT_TRUE(is_terminal_executable("Code.exe"));
  EXPECT_TRUE(is_terminal_executable("wezterm-gui.exe"));
  EXPECT_FALSE(is_terminal_executable("bash.exe"));
  EXPECT_FALSE(is_terminal_executable(""));
}

// A second field of 128 or 255, or a third field of 255, yields no battery. Otherwise the third
// field becomes the percentage, with a first field of 1 giving true and 255 giving false.
TEST(BatteryFromPower, UnknownOrMissingBatteriesAreAbsent) {
  using P = platform::PowerStatus;
  EXPECT_EQ(battery_from_power(std::nullopt), std::nullopt);
  EXPECT_EQ(battery_from_power(P{1, 128, 50}), std::nullopt);
  EXPECT_EQ(battery_from_power(P{1, 255, 50}), std::nullopt);
  EXPECT_EQ(battery_from_power(P{1, 0, 255}), std::nullopt);
  EXPECT_EQ(battery_from_power(P{255, 8, 80}), (Battery{80, false}));
  EXPECT_EQ(battery_from_power(P{1, 8, 100}), (Battery{100, true}));
}

}  // namespace
}  // namespace kavel::monitor
