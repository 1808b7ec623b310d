// The daemon client against the real Claude Code daemon: `claude --bg` in a temporary profile, against the
// harness's model server. What the fake daemon stands in for elsewhere is checked here against the real one.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ipc/control_pipe.h"
#include "ipc/daemon_files.h"
#include "ipc/pty_exchange.h"
#include "peers/peer_scenario.h"

namespace kavel::ipc {
namespace {

using kavel::testing::PeerScenario;
using std::chrono::seconds;

// Waits up to `limit` for `ready` to hold.
template <class F>
bool eventually(F ready, seconds limit = seconds(180)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return ready();
}

// Whether the transcript holds a user prompt that reads `text`.
bool transcript_has_prompt(const std::string& transcript, const std::string& text) {
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (!entry || json::get_string(*entry, "type") != "user") continue;
    const json::Json* message = json::get_object(*entry, "message");
    const auto content = message ? json::get_string(*message, "content") : std::nullopt;
    if (content && content->find(text) != std::string_view::npos) return true;
  }
  return false;
}

PermissionMode next_mode(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::default_mode: return PermissionMode::accept_edits;
    case PermissionMode::accept_edits: return PermissionMode::plan;
    case PermissionMode::plan: return PermissionMode::auto_mode;
    default: return PermissionMode::default_mode;
  }
}

TEST(RealDaemon, ListsReadsCyclesPastesAndReplies) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  ASSERT_FALSE(peers.reply({{"text", "Background work done"}}).is_null());
  const auto job = peers.bg({"--name", "daemon-peer", "--prompt", "Do the background work"});
  ASSERT_FALSE(job.is_null());
  const DaemonSite site{peers.home(), {}};
  const std::string id = job["transcript"];
  const std::string short_id = job["short"];

  // Its files.
  EXPECT_EQ(job_short_id(id), short_id);
  EXPECT_TRUE(is_daemon_session(site.profile, id));
  EXPECT_EQ(read_daemon_key(site.profile, kControlKeyFile, kControlKeyLength).has_value(), true);
  EXPECT_EQ(daemon_job_name(site.profile, id), "daemon-peer");
  EXPECT_TRUE(eventually([&] { return job_tempo(site.profile, id) == Tempo::Idle; })) << "the first turn never ended";

  // Its control socket: the protocol check, and the job in the list with its tempo.
  EXPECT_EQ(daemon_protocol_check(site), DaemonOutcome::done());
  // The daemon's own view of the job may lag its state file, and does not always come to idle after
  // the first turn (the list can keep the job "running"/"active" although its state file says idle), so
  // the list is asked until it names the job with a tempo, and our status query reads the same.
  std::string list_failure;
  std::optional<Tempo> listed;
  EXPECT_TRUE(eventually([&] {
    const auto reply = control_request(site, list_request(), false, site.timings.job_status, "no answer");
    if (!std::holds_alternative<json::Json>(reply)) {
      list_failure = std::get<ExchangeFailure>(reply).message;
      return false;
    }
    listed = tempo_from_list_reply(std::get<json::Json>(reply), short_id);
    return listed.has_value();
  })) << "the list never showed the job with its tempo " << list_failure;
  EXPECT_TRUE(daemon_job_status(site, id).has_value());

  // Its screen: the mode banner, and Shift+Tab moving it on.
  const auto before = read_session_screen(site, id);
  ASSERT_TRUE(before.ok()) << before.failure().message;
  ASSERT_TRUE(before.value().has_value()) << "no mode banner on the screen";
  // A background job starts in auto mode; the key moves it one step along manual, accept edits, plan, auto.
  EXPECT_EQ(*before.value(), PermissionMode::auto_mode);
  const auto after = cycle_mode_via_daemon(site, id, before.value());
  ASSERT_TRUE(after.ok()) << after.failure().message;
  EXPECT_EQ(after.value(), next_mode(*before.value()));
  const auto again = read_session_screen(site, id);
  ASSERT_TRUE(again.ok()) << again.failure().message;
  EXPECT_EQ(again.value(), after.value());

  // A paste confirmed by its echo, which the session then runs as a prompt.
  ASSERT_FALSE(peers.reply({{"text", "Pasted prompt answered"}}).is_null());
  const std::string pasted = "Please look at the pasted line";
  const auto echoed = send_text_via_daemon(site, id, pasted);
  ASSERT_TRUE(echoed.ok()) << echoed.failure().message;
  EXPECT_TRUE(echoed.value());
  EXPECT_TRUE(eventually([&] { return transcript_has_prompt(id, pasted); })) << "the paste never reached the transcript";
  EXPECT_TRUE(eventually([&] { return job_tempo(site.profile, id) == Tempo::Idle; }));

  // A reply over the control socket, which then stands in the transcript.
  ASSERT_FALSE(peers.reply({{"text", "Control reply answered"}}).is_null());
  const std::string replied = "A reply through the control socket";
  EXPECT_EQ(daemon_reply_prompt(site, id, replied), DaemonOutcome::done());
  EXPECT_TRUE(eventually([&] { return transcript_has_prompt(id, replied); })) << "the reply never reached the transcript";

  // Another job's short id is refused by the daemon itself.
  EXPECT_EQ(daemon_reply_prompt(site, "/x/00000000-0000-0000-0000-000000000000.jsonl", "x"),
            DaemonOutcome::final_failure("that session has already exited"));

  const auto ended = peers.stop();
  ASSERT_FALSE(ended.is_null());
  EXPECT_TRUE(ended["left"].empty());
}

}  // namespace
}  // namespace kavel::ipc
