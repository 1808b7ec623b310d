// The typing road for real: the real Claude Code runs interactively in a real xterm under openbox, on an X
// server of this test's own, and our desk types into that window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "acting_peers/transcript_lines.h"
#include "support/eventually.h"
#include "control/session_actions.h"
#include "monitor/agent_status.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "monitor/transcript.h"
#include "peers/peer_scenario.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/terminal_keys.h"
#include "support/spawn.h"

namespace kavel::control {
namespace {

using kavel::testing::PeerScenario;
using std::chrono::seconds;

// Xvfb and openbox on a display number nobody uses; DISPLAY names it while this lives.
class OwnDesktop {
 public:
  OwnDesktop() {
    for (int n = 180; n < 240 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (std::filesystem::exists(socket) || std::filesystem::exists(lock)) continue;
      display_ = ":" + std::to_string(n);
      xvfb_ = testing::spawn_process({"/usr/bin/Xvfb", display_, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                     "/");
      if (xvfb_ < 0 || !kavel::testing::eventually([&] { return std::filesystem::exists(socket); }, seconds(30))) {
        error_ = "Xvfb did not start on " + display_;
        return;
      }
    }
    if (display_.empty()) {
      error_ = "no free display number";
      return;
    }
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
    testing::SpawnOptions on_display;
    on_display.env = {"DISPLAY=" + display_};
    openbox_ = testing::spawn_process({"/usr/bin/openbox"}, "/", on_display);
    const std::string probe = "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
    if (openbox_ < 0 || !kavel::testing::eventually([&] { return std::system(probe.c_str()) == 0; }, seconds(30))) {
      error_ = "openbox did not take the display";
    }
  }
  ~OwnDesktop() {
    for (pid_t pid : {openbox_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  OwnDesktop(const OwnDesktop&) = delete;
  OwnDesktop& operator=(const OwnDesktop&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::string display_;
  std::optional<std::string> old_display_;
  pid_t xvfb_ = -1;
  pid_t openbox_ = -1;
  std::string error_;
};

TEST(TypingPeer, SendsALineInARealXterm) {
  if (!std::filesystem::exists("/usr/bin/xterm") || !std::filesystem::exists("/usr/bin/openbox")) {
    GTEST_SKIP() << "xterm and openbox are not installed (scripts/setup)";
  }
  OwnDesktop desktop;
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const auto term = peers.command("xterm", {"--name", "typed"});
  ASSERT_FALSE(term.is_null());
  const std::string transcript = term["transcript"];

  platform::ProcessTable table;
  const monitor::ProcScan scan = monitor::scan_processes(table);
  Guarded<monitor::ProcIndex> index(monitor::build_process_lookup(scan));
  // The row's terminal label and the status latch know the xterm too.
  const auto claude_pid = term["pid"].get<platform::ProcessId>();
  ASSERT_TRUE(scan.terminal_by_pid.contains(claude_pid)) << "the scan did not find the agent";
  EXPECT_EQ(scan.terminal_by_pid.at(claude_pid), "XTerm");
  EXPECT_TRUE(monitor::is_terminal_executable(table.find(term["xtermPid"].get<platform::ProcessId>())->name));
  const ipc::DaemonSite site{peers.home()};
  const DaemonRoads roads = daemon_roads(site);
  const auto desk = platform::system_terminal_desk();
  const TypingRoad typing{*desk, index};

  const std::string line = "Pick a colour for me, s'il te pla\xc3\xaet";
  const Status sent = send_text(transcript, "  " + line + "\n", roads, typing);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(kavel::testing::eventually([&] { return testing::prompts_reading(transcript, line) == 1; }, seconds(90)))
      << "the typed line never stood in the transcript as the user's prompt";

  EXPECT_EQ(testing::prompts_reading(transcript, line), 1) << "the line was typed once";
}

}  // namespace
}  // namespace kavel::control
