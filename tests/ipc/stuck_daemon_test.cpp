// A daemon that takes connections and then says nothing, or never takes them: requests that gave up
// must leave no worker and no connection behind, and a connection that never completed sent nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "control/fake_desk.h"
#include "control/session_actions.h"
#include "fakes/fake_daemon.h"
#include "fakes/process_counts.h"
#include "ipc/control_pipe.h"
#include "ipc/pty_exchange.h"
#include "support/eventually.h"
#include "test_support.h"

namespace kavel::ipc {
namespace {

using fakes::ControlFault;
using fakes::FakeDaemon;
using fakes::FakeJob;
using fakes::ProcessCounts;
using std::chrono::seconds;

// Long enough for a loaded machine to let every worker that gave up run to its end.
constexpr seconds kSettleBound{20};

std::string counts_text(const ProcessCounts& c) {
  return std::to_string(c.threads) + " threads, " + std::to_string(c.handles) + " descriptors";
}

// Counts taken once everything the test set up is running; the rounds must come back to them.
void expect_back_to(const ProcessCounts& before) {
  ProcessCounts now;
  const bool back = kavel::testing::eventually(
      [&] {
        now = fakes::own_process_counts();
        return now.threads <= before.threads && now.handles <= before.handles;
      },
      kSettleBound);
  EXPECT_TRUE(back) << "before: " << counts_text(before) << "; after: " << counts_text(now);
}

TEST(StuckDaemon, RequestsThatTimedOutLeaveNoWorkerOrConnectionBehind) {
  TempProfile t;
  FakeDaemon daemon(t.home(), t.runtime());
  daemon.add_job(FakeJob{.short_id = "3f2a9c1b", .state_tempo = std::nullopt});
  daemon.set_control_script({.fault = ControlFault::never_answer});
  const std::string id = daemon.session_id("3f2a9c1b");
  auto site = fast_site(t);
  site.timings.protocol_check = milliseconds(100);
  site.timings.reply = milliseconds(100);
  site.timings.job_status = milliseconds(100);

  const ProcessCounts before = fakes::own_process_counts();
  for (int round = 0; round < 6; ++round) {
    EXPECT_FALSE(daemon_reply_prompt(site, id, "hello").is_done());
    EXPECT_EQ(daemon_protocol_check(site).kind, DaemonOutcome::Kind::TypingMayFollow);
    EXPECT_EQ(daemon_job_status(site, id), std::nullopt);
  }
  expect_back_to(before);
  EXPECT_EQ(daemon.control_received().size(), 18u) << "every request reached the daemon, which never answered";
}

TEST(StuckDaemon, APtyExchangeThatTimedOutEndsItsWorkers) {
  TempProfile t;
  FakeDaemon daemon(t.home(), t.runtime());
  daemon.add_job(FakeJob{.short_id = "3f2a9c1b", .goes_live = false});
  const std::string id = daemon.session_id("3f2a9c1b");
  auto site = fast_site(t);
  site.timings.paste_wait = milliseconds(200);
  site.timings.paste_settle = milliseconds(600000);  // the worker would otherwise watch the screen that long

  const ProcessCounts before = fakes::own_process_counts();
  for (int round = 0; round < 4; ++round) EXPECT_FALSE(send_text_via_daemon(site, id, "hello").ok());
  expect_back_to(before);
  EXPECT_EQ(daemon.pty_received("3f2a9c1b").size(), 4u) << "every exchange reached the session, which never went live";
}

// A pty socket whose listener never takes the connection: nothing reached the session, so the reply
// road still runs, and it delivers the text once.
TEST(StuckDaemon, APtySocketThatNeverTakesTheConnectionSendsNothing) {
  struct Case {
    const char* what;
    milliseconds busy_wait;
    milliseconds paste_wait;
    std::string message;
  };
  const Case cases[] = {
      {"still connecting when the wait ran out", milliseconds(3000), milliseconds(300),
       "the session's pty socket did not take the connection in time, so nothing was sent"},
      {"given up as busy", milliseconds(50), milliseconds(5000),
       fakes::pipes_can_be_busy() ? "could not open the daemon pipe: win32 error 231"
                                  : "could not open the daemon pipe: os error 11"},
  };
  for (const Case& c : cases) {
    TempProfile t;
    FakeDaemon daemon(t.home(), t.runtime());
    const std::string sock = daemon.layout().pty_prefix + "3f2a9c1b" + daemon.layout().pty_suffix;
    fakes::GatedPipe pty(sock);
    daemon.add_job(FakeJob{.short_id = "3f2a9c1b", .pty_sock_override = sock});
    const std::string id = daemon.session_id("3f2a9c1b");
    auto site = fast_site(t);
    site.timings.pipe_busy_wait = c.busy_wait;
    site.timings.paste_wait = c.paste_wait;

    const auto pasted = send_text_via_daemon(site, id, "hello");
    ASSERT_FALSE(pasted.ok()) << c.what;
    EXPECT_EQ(pasted.failure().kind, FailureKind::TypingMayFollow) << c.what;
    EXPECT_EQ(pasted.failure().message, c.message) << c.what;

    // The whole road of a typed line: the paste could not start, so the reply takes the text.
    testing::FakeDesk desk;
    Guarded<monitor::ProcIndex> index;
    const control::TypingRoad typing{desk, index, {}};
    const Status sent = control::send_text(id, "hello", control::daemon_roads(site), typing);
    EXPECT_TRUE(sent) << c.what << ": " << sent.message();
    EXPECT_EQ(daemon.delivered("3f2a9c1b"), std::vector<std::string>{"hello"}) << c.what;
    EXPECT_TRUE(desk.log.empty()) << c.what;

    // A worker that connects once the listener takes connections writes nothing, not even the token.
    pty.open_gate();
    for (const std::string& bytes : pty.received(milliseconds(3000))) EXPECT_EQ(bytes, "") << c.what;
    EXPECT_TRUE(daemon.protocol_errors().empty()) << c.what;
  }
}

}  // namespace
}  // namespace kavel::ipc
