// Answering, sending and switching modes through the real Claude Code daemon, as the commands do it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "acting_peers/transcript_lines.h"
#include "support/eventually.h"
#include "control/mode_switch.h"
#include "control/session_actions.h"
#include "ipc/daemon_files.h"
#include "ipc/pty_exchange.h"
#include "monitor/refresh.h"
#include "monitor/registry.h"
#include "monitor/transcript.h"
#include "peers/peer_scenario.h"
#include "platform/terminal_keys.h"

namespace kavel::control {
namespace {

using kavel::testing::PeerScenario;
using std::chrono::seconds;

// One daemon job goes through a question, a refused mode switch, an answer, a late second answer,
// a sent line and two mode switches, and each effect is counted in the transcript so none lands
// twice.
TEST(DaemonActionPeer, RepliesToAQuestionSendsToAnIdleJobAndSwitchesModes) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  // The peer's first scripted reply is a single-choice question with three options; option 1 is
  // Quince, which the answer below picks.
  ASSERT_FALSE(peers.reply(nlohmann::json::parse(R"({"ask":{"questions":[{"question":"Which fruit?","header":"Fruit","multiSelect":false,"options":[{"label":"Apple","description":"Apple"},{"label":"Quince","description":"Quince"},{"label":"Plum","description":"Plum"}]}]}})")).is_null());
  const auto job = peers.bg({"--name", "acting", "--prompt", "Ask me about fruit"});
  ASSERT_FALSE(job.is_null());
  const std::string id = job["transcript"];
  const ipc::DaemonSite site{peers.home()};
  // The actions below go through the daemon's roads, so the job must be a daemon session of this
  // profile.
  ASSERT_TRUE(ipc::is_daemon_session(site.profile, id));

  Guarded<monitor::ProcIndex> index;
  const auto desk = platform::system_terminal_desk();
  const TypingRoad typing{*desk, index};
  const DaemonRoads roads = daemon_roads(site);

  // The question, answered through the daemon's reply.
  std::optional<monitor::Question> question;
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        question = monitor::read_transcript_tail(id).pending_question;
        return question.has_value();
      },
      seconds(90)))
      << "the job never asked";
  // While it is open a mode key would land in the question's dialog: the row says the question comes
  // first, and a switch refuses before it presses anything.
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        const auto statuses = monitor::read_session_registry(site.profile);
        const auto it = statuses.find(monitor::registry_session_id(id));
        // The row is built only once the registry says waiting, so the checks below see the
        // question's state.
        return it != statuses.end() && it->second == "waiting";
      },
      seconds(90)));
  monitor::RefreshState ticks;
  const monitor::UiState rows = monitor::build_ui_state(ticks, monitor::machine_refresh_env(site.profile)).state;
  const auto asking = std::find_if(rows.sessions.begin(), rows.sessions.end(),
                                   [&](const monitor::Session& s) { return s.id == id; });
  ASSERT_NE(asking, rows.sessions.end());
  EXPECT_TRUE(asking->reachable_modes.empty());
  EXPECT_TRUE(asking->mode_note.starts_with("This session is waiting for an answer to its question"))
      << asking->mode_note;
  const Status refused = set_mode_blocking(id, PermissionMode::plan, daemon_mode_switch_env(site));
  EXPECT_EQ(refused.message(),
            "This session is waiting for an answer to its question, so its mode cannot be changed yet: a key sent now "
            "would go to the question. Nothing was sent. Answer the question first.");
  // The question is still open after the refusal, so no key reached its dialog.
  EXPECT_TRUE(monitor::read_transcript_tail(id).pending_question.has_value());

  // A snapshot row holding the question as the table showed it; answer_question is given this
  // snapshot along with the option the user saw.
  monitor::UiState state;
  monitor::Session row;
  row.id = id;
  row.pending_question = question;
  state.sessions.push_back(row);
  const Guarded<monitor::UiState> shared(state);
  // The reply for the turn the answer starts is set before answering.
  ASSERT_FALSE(peers.reply({{"text", "Quince it is"}}).is_null());
  const Status answered =
      answer_question(id, ShownOption{question->question, 1, question->options.at(1)}, shared, roads, typing);
  ASSERT_TRUE(answered) << answered.message();
  EXPECT_TRUE(kavel::testing::eventually([&] { return testing::user_entries_mentioning(id, "Quince") >= 1; }, seconds(90)))
      << "the answer never reached the transcript";
  // A late click on the question the snapshot still shows: the daemon would take it as a new prompt.
  const Status late = answer_question(id, ShownOption{question->question, 0, question->options.at(0)}, shared, roads, typing);
  EXPECT_EQ(late.message(), kQuestionChanged);
  // The job must be at rest before counting, or a second entry could still arrive.
  EXPECT_TRUE(kavel::testing::eventually([&] { return ipc::job_tempo(site.profile, id) == ipc::Tempo::Idle; }, seconds(90)));
  EXPECT_EQ(testing::user_entries_mentioning(id, "Quince"), 1) << "the answer went once";

  // A line for the idle job: pasted and confirmed by its echo.
  ASSERT_FALSE(peers.reply({{"text", "Line taken"}}).is_null());
  const std::string line = "A line for the idle job";
  // Given both roads, as the commands give them.
  const Status sent = send_text(id, line, roads, typing);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(kavel::testing::eventually([&] { return testing::prompts_reading(id, line) == 1; }, seconds(90)))
      << "the line never stood in the transcript";
  EXPECT_TRUE(kavel::testing::eventually([&] { return ipc::job_tempo(site.profile, id) == ipc::Tempo::Idle; }, seconds(90)));
  // Counted again at rest, so a repeated send would show as 2.
  EXPECT_EQ(testing::prompts_reading(id, line), 1) << "the line went once";

  // Auto to plan and back, one key at a time; the row's mode follows at once through the memory.
  const ModeSwitchEnv env = daemon_mode_switch_env(site);
  // Read anew on each call, so each check below sees the transcript at that moment.
  const auto transcript_mode = [&] { return parse_permission_mode(monitor::read_transcript_tail(id).mode); };
  // Each switch is made only once the job is at rest.
  ASSERT_TRUE(kavel::testing::eventually([&] { return monitor::session_is_idle(site, id, false); }, seconds(90)))
      << "the job never came to rest";
  const auto before = ipc::read_session_screen(site, id);
  ASSERT_TRUE(before.ok()) << before.failure().message;
  // The job's own screen gives the starting mode; it starts in auto, so one switch to plan and one
  // back are expected.
  ASSERT_EQ(before.value(), PermissionMode::auto_mode);

  const Status to_plan = set_mode_blocking(id, PermissionMode::plan, env);
  ASSERT_TRUE(to_plan) << to_plan.message();
  // The mode memory and the job's own screen must both show the new mode.
  EXPECT_EQ(mode_memory().effective_mode(id, transcript_mode()), PermissionMode::plan);
  const auto shown = ipc::read_session_screen(site, id);
  ASSERT_TRUE(shown.ok()) << shown.failure().message;
  EXPECT_EQ(shown.value(), PermissionMode::plan);

  // At rest again after the first switch before switching back.
  ASSERT_TRUE(kavel::testing::eventually([&] { return monitor::session_is_idle(site, id, false); }, seconds(90)));
  const Status back = set_mode_blocking(id, PermissionMode::auto_mode, env);
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(mode_memory().effective_mode(id, transcript_mode()), PermissionMode::auto_mode);
  const auto again = ipc::read_session_screen(site, id);
  ASSERT_TRUE(again.ok()) << again.failure().message;
  EXPECT_EQ(again.value(), PermissionMode::auto_mode);

  // Nothing was typed or sent twice along the way.
  EXPECT_EQ(testing::user_entries_mentioning(id, "Quince"), 1);
  // Only the one answer is recorded for the question, and the late click on Apple neither answered
  // it nor became a prompt.
  EXPECT_EQ(testing::answers_recorded(id, question->question), std::vector<std::string>{"Quince"});
  EXPECT_EQ(testing::prompts_reading(id, "Apple"), 0) << "the late click went as a prompt";
  EXPECT_EQ(testing::prompts_reading(id, line), 1);
  // Stopping the peers must leave no job behind.
  const auto ended = peers.stop();
  ASSERT_FALSE(ended.is_null());
  EXPECT_TRUE(ended["left"].empty());
}

}  // namespace
}  // namespace kavel::control
