// The typing road for real: the real Claude Code runs interactively in a real xterm under openbox, on an X
// server of this test's own, and our desk types into that window.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acting_peers/transcript_lines.h"
#include "support/eventually.h"
#include "control/session_actions.h"
#include "monitor/agent_status.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "monitor/registry.h"
#include "monitor/transcript.h"
#include "peers/peer_scenario.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/terminal_keys.h"
#include "support/own_desktop.h"

namespace kavel::control {
namespace {

using kavel::testing::PeerScenario;
using std::chrono::seconds;

// The log and the transcript stay far below this; a larger limit would make every poll fill a buffer that big.
bool file_contains(const std::string& path, const std::string& text) {
  const auto bytes = platform::read_whole_file(path, 4u << 20);
  return bytes && bytes->find(text) != std::string::npos;
}

// Claude Code's question dialog throws away an Enter that comes within about three quarters of a second of
// the last key typed at its prompt, so that a prompt's Enter cannot answer a question that pops up under it.
// The question therefore comes from the prompt Claude Code starts with, not from a line typed just before:
// answered the moment it is drawn, faster than any person could, it would otherwise lose its Enter.
TEST(TypingPeer, AnswersAQuestionAndSendsALineInARealXterm) {
  if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed (scripts/setup)";
  if (const auto missing = testing::OwnDesktop::missing()) GTEST_SKIP() << *missing;
  testing::OwnDesktop desktop;
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  ASSERT_FALSE(peers.reply(nlohmann::json::parse(R"([{"ask":{"questions":[{"question":"Which colour?","header":"Colour","multiSelect":false,"options":[{"label":"Red","description":"Red"},{"label":"Green","description":"Green"},{"label":"Blue","description":"Blue"}]}]}},{"text":"Green it is"}])")).is_null());
  const auto term = peers.command("xterm", {"--name", "typed", "--", "Ask me about colours"});
  ASSERT_FALSE(term.is_null());
  const std::string transcript = term["transcript"];
  const std::string log = term["log"];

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

  // The question as the monitor reads it, once its choices are drawn: the transcript has it a little before
  // the dialog takes keys.
  std::optional<monitor::Question> question;
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        question = monitor::read_transcript_tail(transcript).pending_question;
        return question && file_contains(log, "Blue");
      },
      seconds(90)))
      << "no question came";
  ASSERT_EQ(question->options, (std::vector<std::string>{"Red", "Green", "Blue"}));
  monitor::UiState state;
  monitor::Session row;
  row.id = transcript;
  row.pending_question = question;
  state.sessions.push_back(row);
  const Guarded<monitor::UiState> shared(state);

  const Status answered =
      answer_question(transcript, ShownOption{question->question, 1, question->options.at(1)}, shared, roads, typing);
  ASSERT_TRUE(answered) << answered.message();
  const std::string green = "=\\\"Green\\\"";
  ASSERT_TRUE(kavel::testing::eventually([&] { return file_contains(transcript, "Green it is"); }, seconds(90)))
      << "the transcript never recorded Green as the answer (tool results naming it: "
      << testing::tool_results_naming(transcript, green) << ")";
  EXPECT_EQ(testing::tool_results_naming(transcript, green), 1) << "the answer went once";

  // A line, once the answered turn has ended.
  const std::string session_id = monitor::registry_session_id(transcript);
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        const auto registry = monitor::read_session_registry(site.profile);
        const auto it = registry.find(session_id);
        return it != registry.end() && it->second == "idle";
      },
      seconds(90)))
      << "the session never came to rest after the answer";
  const std::string line = "Pick a colour for me, s'il te pla\xc3\xaet";
  const Status sent = send_text(transcript, "  " + line + "\n", roads, typing);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(kavel::testing::eventually([&] { return testing::prompts_reading(transcript, line) == 1; }, seconds(90)))
      << "the typed line never stood in the transcript as the user's prompt";
  EXPECT_EQ(testing::prompts_reading(transcript, line), 1) << "the line was typed once";
  EXPECT_EQ(testing::tool_results_naming(transcript, green), 1);
}

}  // namespace
}  // namespace kavel::control
