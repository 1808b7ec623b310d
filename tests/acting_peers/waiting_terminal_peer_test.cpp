// The typing road against the real Claude Code in real xterms, when what the notch showed is no longer
// what the session's terminal takes: a question answered meanwhile, a permission prompt, a dialog. Each
// time nothing is typed, and the row and the message say why.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acting_peers/transcript_lines.h"
#include "control/session_actions.h"
#include "monitor/refresh.h"
#include "monitor/registry.h"
#include "monitor/transcript.h"
#include "peers/peer_scenario.h"
#include "platform/files.h"
#include "platform/terminal_keys.h"
#include "support/eventually.h"
#include "support/own_desktop.h"

namespace kavel::control {
namespace {

namespace fs = std::filesystem;
using kavel::testing::PeerScenario;
using std::chrono::seconds;

bool eventually(const std::function<bool()>& done) { return kavel::testing::eventually(done, seconds(90)); }

bool file_contains(const std::string& path, const std::string& text) {
  const auto bytes = platform::read_whole_file(path, 4u << 20);
  return bytes && bytes->find(text) != std::string::npos;
}

// The refresh loop's own ticks: the rows the page is given and the process index published with them.
class Ticks {
 public:
  explicit Ticks(const fs::path& home) : env_(monitor::machine_refresh_env(home)) {}
  // The first tick that shows the row with the condition met (none when no tick does); its row and index
  // stay for the test.
  const monitor::Session* row(const std::string& id, const std::function<bool(const monitor::Session&)>& wanted) {
    const monitor::Session* found = nullptr;
    const bool seen = eventually([&] {
      tick_ = monitor::build_ui_state(state_, env_);
      found = find_session_row(tick_->state.sessions, id);
      return found != nullptr && wanted(*found);
    });
    return seen ? found : nullptr;
  }
  const monitor::TickResult& last() const { return *tick_; }

 private:
  monitor::RefreshEnv env_;
  monitor::RefreshState state_;
  std::optional<monitor::TickResult> tick_;
};

// The typing road as the commands build it, with the process index of the tick the page acted on.
struct TickTyping {
  TickTyping(platform::TerminalDesk& desk, const monitor::TickResult& tick, const fs::path& home)
      : index(tick.index), road{desk, index, {}, registry_wait_check(home, index)} {}
  Guarded<monitor::ProcIndex> index;
  TypingRoad road;
};

TEST(WaitingTerminalPeer, ALateAnswerAPermissionPromptAndADialogGetNoKey) {
  if (!fs::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed (scripts/setup)";
  if (const auto missing = testing::OwnDesktop::missing()) GTEST_SKIP() << *missing;
  testing::OwnDesktop desktop;
  ASSERT_TRUE(desktop.error().empty()) << desktop.error();
  PeerScenario peers({"--folder", "approving", "--folder", "asking"});
  KAVEL_REQUIRE_PEERS(peers);
  const fs::path home = peers.home();
  const auto desk = platform::system_terminal_desk();
  const DaemonRoads roads = daemon_roads(ipc::DaemonSite{home});
  Ticks ticks(home);
  // What the process's registry file says it waits on now, as Claude Code wrote it.
  const auto waits = [&](platform::ProcessId pid) {
    const monitor::RegistryRead registry = monitor::read_registry(home);
    const auto it = registry.by_pid.find(pid);
    if (it == registry.by_pid.end() || it->second.status != "waiting") return std::string();
    return it->second.waiting_for.value_or("");
  };

  // A session stopped at a permission prompt for a tool.
  const fs::path made = peers.dir() / "approving" / "made-by-tool";
  const nlohmann::json tool = {
      {"tool", {{"name", "Bash"}, {"input", {{"command", "touch " + made.string()}, {"description", "Make a file"}}}}}};
  // Its only reply: the prompt is never answered, so the next turn queued would be the other session's.
  ASSERT_FALSE(peers.reply(tool).is_null());
  const auto approving = peers.command("xterm", {"--mode", "default", "--cwd", "approving", "--", "Make a file"});
  ASSERT_FALSE(approving.is_null());
  const std::string approving_id = approving["transcript"];
  const auto approving_pid = approving["pid"].get<platform::ProcessId>();
  ASSERT_TRUE(eventually([&] { return waits(approving_pid) == "permission prompt"; }))
      << "the session never stopped at its permission prompt";
  const monitor::Session* row =
      ticks.row(approving_id, [](const monitor::Session& r) { return r.waiting_for == "permission prompt"; });
  ASSERT_NE(row, nullptr) << "the row never said the session waits on its permission prompt";
  EXPECT_EQ(send_text(approving_id, "Go on", roads, TickTyping(*desk, ticks.last(), home).road).message(),
            waits_in_terminal_message("permission prompt"));
  EXPECT_EQ(waits(approving_pid), "permission prompt") << "the prompt was answered";
  EXPECT_FALSE(fs::exists(made)) << "the tool was approved";

  // A session asking a question, answered in its xterm, then clicked again from a snapshot that still
  // shows it open.
  ASSERT_FALSE(peers.reply(nlohmann::json::parse(
                               R"([{"ask":{"questions":[{"question":"Which pet?","header":"Pet","multiSelect":false,"options":[{"label":"Cat","description":"Cat"},{"label":"Dog","description":"Dog"}]}]}},{"text":"Dog it is"}])"))
                   .is_null());
  const auto asking = peers.command("xterm", {"--cwd", "asking", "--", "Ask me about pets"});
  ASSERT_FALSE(asking.is_null());
  const std::string asking_id = asking["transcript"];
  const std::string log = asking["log"];
  ASSERT_TRUE(eventually([&] { return file_contains(log, "Dog") && open_question_now(asking_id).has_value(); }))
      << "no question came";
  row = ticks.row(asking_id, [](const monitor::Session& r) { return r.pending_question.has_value(); });
  ASSERT_NE(row, nullptr) << "the row never showed the question";
  EXPECT_EQ(row->waiting_for, "") << "its own question is what an answer's keys are for";
  const Guarded<monitor::UiState> shown_state(ticks.last().state);
  const TickTyping asked(*desk, ticks.last(), home);
  const TypingRoad& typing = asked.road;
  const Status answered = answer_question(asking_id, ShownOption{"Which pet?", 1, "Dog"}, shown_state, roads, typing);
  ASSERT_TRUE(answered) << answered.message();
  ASSERT_TRUE(eventually([&] { return !testing::answers_recorded(asking_id, "Which pet?").empty(); }))
      << "the answer never reached the transcript";
  const Status late = answer_question(asking_id, ShownOption{"Which pet?", 0, "Cat"}, shown_state, roads, typing);
  EXPECT_EQ(late.message(), kQuestionChanged);

  // Its model menu open: a line's characters and Enter would pick a model.
  ASSERT_TRUE(eventually([&] { return file_contains(asking_id, "Dog it is"); })) << "the answered turn never ended";
  const auto asking_pid = asking["pid"].get<platform::ProcessId>();
  ASSERT_TRUE(eventually([&] {
    const monitor::RegistryRead registry = monitor::read_registry(home);
    const auto it = registry.by_pid.find(asking_pid);
    return it != registry.by_pid.end() && it->second.status == "idle";
  })) << "the session never came to rest";
  const Status opened = send_text(asking_id, "/model", roads, typing);
  ASSERT_TRUE(opened) << opened.message();
  ASSERT_TRUE(eventually([&] { return waits(asking_pid) == "dialog open"; })) << "the model menu never opened";
  row = ticks.row(asking_id, [](const monitor::Session& r) { return r.waiting_for == "dialog open"; });
  ASSERT_NE(row, nullptr) << "the row never said the session waits on its dialog";
  EXPECT_EQ(send_text(asking_id, "Tell me more", roads, TickTyping(*desk, ticks.last(), home).road).message(),
            waits_in_terminal_message("dialog open"));
  EXPECT_EQ(waits(asking_pid), "dialog open") << "the menu took keys";

  // One answer in all, and nothing typed at the prompt.
  EXPECT_EQ(testing::answers_recorded(asking_id, "Which pet?"), std::vector<std::string>{"Dog"});
  EXPECT_EQ(testing::prompts_reading(asking_id, "Tell me more"), 0);
  EXPECT_EQ(testing::prompts_reading(approving_id, "Go on"), 0);
}

}  // namespace
}  // namespace kavel::control
