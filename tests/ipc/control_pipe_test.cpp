/*
 * Tests the client side of the daemon's control pipe. This covers how request lines are built, how
 * the daemon's one reply line is read and parsed, how refusal codes map to outcomes, and how a
 * job's tempo is taken from a list reply or a state file. The ControlPipe fixture runs a
 * FakeDaemon in a TempProfile with one job, 3f2a9c1b, and fails the test if the fake recorded any
 * protocol error. Its tests call daemon_reply_prompt, daemon_protocol_check and daemon_job_status
 * through fast_site(t), then look at what the fake received and delivered. The ControlPipeFiles
 * and OpenDaemonPipe tests build their own fake, without the control server or with a gated pipe.
 */
#include "ipc/control_pipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakes/fake_daemon.h"
#include "platform/daemon_pipe.h"
#include "test_support.h"
#include "util/text.h"

namespace kavel::ipc {
namespace {

using fakes::ControlFault;
using fakes::ControlScript;
using fakes::FakeDaemon;
using fakes::FakeJob;
using Kind = DaemonOutcome::Kind;

TEST(ControlRequestLine, IsCompactWithMembersInByteOrder) {
  // With no key there is no "auth" member. Members come in byte order (auth, op, proto, short,
  // text), and each line ends in one line feed.
  EXPECT_EQ(control_request_line(list_request(), std::nullopt), "{\"op\":\"list\",\"proto\":1}\n");
  const ControlRequest reply{"reply", "3f2a9c1b", "say \"hi\"\\\n\x01 caf\xc3\xa9"};
  EXPECT_EQ(control_request_line(reply, std::string(32, 'a')),
            "{\"auth\":\"" + std::string(32, 'a') +
                "\",\"op\":\"reply\",\"proto\":1,\"short\":\"3f2a9c1b\",\"text\":\"say \\\"hi\\\"\\\\\\n\\u0001 caf\xc3\xa9\"}\n");
}

TEST(ReadDaemonLine, TakesTheFirstLineAndBoundsItsLength) {
  // Only the first line comes back, without its line feed, and the second line is never looked at.
  EXPECT_EQ(*read_daemon_line(read_from("{\"ok\":true}\n{\"ok\":false}\n")), "{\"ok\":true}");
  EXPECT_EQ(*read_daemon_line(read_from("{\"ok\":true}", 3)), "{\"ok\":true}");  // ends without a line feed
  // Empty input is an empty line, not an error; parse_daemon_reply later reports it as no answer.
  EXPECT_EQ(*read_daemon_line(read_from("")), "");
  // 2u << 20 is 2,097,152 bytes of 'x' with no line feed, which must fail with the size message.
  EXPECT_EQ(read_daemon_line(read_from(std::string(2u << 20, 'x'))).message(), "daemon response too large");
  // kMaxReplyBytes - 1 spaces followed by a line feed still come back whole, minus the line feed.
  EXPECT_EQ(read_daemon_line(read_from(std::string(kMaxReplyBytes - 1, ' ') + "\n"))->size(), kMaxReplyBytes - 1);
  // A lone 0xff byte is refused while the line is read, before any JSON parsing.
  EXPECT_EQ(read_daemon_line(read_from("{\"x\":\"\xff\"}\n")).message(), "daemon response was not utf-8");
}

TEST(ParseDaemonReply, NeedsOneJsonValue) {
  // A reply that is only spaces and a tab counts as the connection closing without an answer.
  EXPECT_EQ(parse_daemon_reply("  \t ").message(), "the daemon closed the connection without answering");
  EXPECT_TRUE(parse_daemon_reply("{\"ok\":true}").ok());
  EXPECT_TRUE(text::starts_with(parse_daemon_reply("{\"ok\":tru").message(), "could not parse the daemon response: "));
  // A number beyond the range of a double is reported as a parse failure.
  EXPECT_TRUE(text::starts_with(parse_daemon_reply("{\"ok\":1e999}").message(), "could not parse the daemon response: "));
}

TEST(DecodeDaemonReply, MapsEachRefusalCode) {
  struct Case {
    std::string reply;
    Kind kind;
    std::string message;
  };
  // A true "ok" wins over any code. "ok" must be the boolean true: the string "true" is a refusal.
  // Known upper-case codes give fixed messages and ignore "error". Of these codes only EPROTO
  // gives TypingMayFollow. Unknown or lower-case codes fall back to the "error" text, even when it
  // is empty. A reply that is not an object is a plain refusal.
  const Case cases[] = {
      {R"({"ok":true,"code":"EAUTH"})", Kind::Done, ""},
      {R"({"ok":false})", Kind::Final, "the daemon refused the request"},
      {R"({"ok":"true"})", Kind::Final, "the daemon refused the request"},
      {R"({"ok":false,"code":"EAUTH","error":"x"})", Kind::Final, "the daemon rejected the request"},
      {R"({"ok":false,"code":"EPROTO","error":"x"})", Kind::TypingMayFollow,
       "Claude Code and its daemon disagree on the protocol"},
      {R"({"ok":false,"code":"ENOJOB"})", Kind::Final, "that session has already exited"},
      {R"({"ok":false,"code":"ENOREPLY"})", Kind::Final, "the session is not accepting input right now"},
      {R"({"ok":false,"code":"ERESPAWNING"})", Kind::Final, "the session is restarting, try again in a moment"},
      {R"({"ok":false,"code":"eproto","error":"lower case"})", Kind::Final, "lower case"},
      {R"({"ok":false,"code":"EWHAT","error":""})", Kind::Final, ""},
      {R"([1,2])", Kind::Final, "the daemon refused the request"},
  };
  for (const auto& c : cases) {
    const auto outcome = decode_daemon_reply(json::Json::parse(c.reply));
    EXPECT_EQ(outcome.kind, c.kind) << c.reply;
    EXPECT_EQ(outcome.message, c.message) << c.reply;
  }
}

TEST(TempoFromListReply, TakesTheFirstEntryOfTheJob) {
  struct Case {
    std::string reply;
    std::optional<Tempo> want;
  };
  // The job is matched by "short", by "daemonShort", or by a sessionId whose first eight
  // characters equal the id ignoring case. A seven-character sessionId does not match, and "short"
  // itself is compared case-sensitively. Only the job's first entry counts: one without a tempo
  // gives nullopt even when a later entry says idle. Tempo words must be lower case, and "jobs"
  // must be an array.
  const Case cases[] = {
      {R"({"jobs":[{"short":"3f2a9c1b","tempo":"blocked"}]})", Tempo::Blocked},
      {R"({"jobs":[{"daemonShort":"3f2a9c1b","tempo":"active"}]})", Tempo::Active},
      {R"({"jobs":[{"sessionId":"3F2A9C1B-0000","tempo":"idle"}]})", Tempo::Idle},
      {R"({"jobs":[{"sessionId":"3F2A9C1","tempo":"idle"}]})", std::nullopt},
      {R"({"jobs":[{"short":"3F2A9C1B","tempo":"idle"}]})", std::nullopt},
      {R"({"jobs":[{"short":"3f2a9c1b"},{"short":"3f2a9c1b","tempo":"idle"}]})", std::nullopt},
      {R"({"jobs":[{"short":"aaaaaaaa","tempo":"idle"},{"short":"3f2a9c1b","tempo":"Idle"}]})", std::nullopt},
      {R"({"jobs":{"short":"3f2a9c1b","tempo":"idle"}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tempo_from_list_reply(json::Json::parse(c.reply), "3f2a9c1b"), c.want) << c.reply;
}

class ControlPipe : public ::testing::Test {
 protected:
  // The job's state file has no tempo, so daemon_job_status must ask over the pipe, where the list
  // entry answers blocked.
  ControlPipe() : daemon(t.home(), t.runtime()) {
    FakeJob job;
    job.short_id = "3f2a9c1b";
    job.state_tempo.reset();
    job.list_tempo = "blocked";
    daemon.add_job(job);
    id = daemon.session_id("3f2a9c1b");
  }
  // Gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty list.
  ~ControlPipe() override { EXPECT_TRUE(daemon.protocol_errors().empty()) << daemon.protocol_errors().front(); }

  TempProfile t;
  FakeDaemon daemon;
  std::string id;
};

TEST_F(ControlPipe, ReplyIsDeliveredOnceInItsExactLine) {
  const auto outcome = daemon_reply_prompt(fast_site(t), id, "yes, go on");
  EXPECT_EQ(outcome, DaemonOutcome::done());
  // The text is delivered exactly once, and it arrives in the single request line checked below.
  EXPECT_EQ(daemon.delivered("3f2a9c1b"), std::vector<std::string>{"yes, go on"});
  ASSERT_EQ(daemon.control_received().size(), 1u);
  // A reply carries the fake's control key as "auth", unlike the list lines in the next test.
  EXPECT_EQ(daemon.control_received()[0], "{\"auth\":\"" + daemon.control_key() +
                                              "\",\"op\":\"reply\",\"proto\":1,\"short\":\"3f2a9c1b\",\"text\":\"yes, go on\"}\n");
}

TEST_F(ControlPipe, ListGoesWithoutTheKeyAndGivesTheJobsTempo) {
  EXPECT_EQ(daemon_protocol_check(fast_site(t)), DaemonOutcome::done());
  EXPECT_EQ(daemon_job_status(fast_site(t), id), Tempo::Blocked);
  const auto got = daemon.control_received();
  ASSERT_EQ(got.size(), 2u);
  // Both the protocol check and the status lookup send the keyless list line, one line each.
  for (const auto& line : got) EXPECT_EQ(line, "{\"op\":\"list\",\"proto\":1}\n");
}

// Another user who can write to the daemon's runtime folder, to a folder between it and a socket, or to
// one of its parents inside the temporary folder could swap the sockets between our look and our
// connect: nothing is sent through such a folder, and the user is told why.
TEST_F(ControlPipe, AFolderOtherUsersCanWriteIsNotUsed) {
  // When pipes are named by key there is no folder whose permissions could be checked.
  if (platform::daemon_names_pipes_by_key()) GTEST_SKIP() << "named pipes live in no folder";
  namespace fs = std::filesystem;
  // The folder that holds the pty sockets, derived from the socket prefix.
  const fs::path pty_folder = fs::path(daemon.layout().pty_prefix).parent_path();
  // Each of the three folders gets other-write and then group-write added, six cases in all, and
  // each case must be refused the same way.
  for (const fs::path& folder : {t.runtime(), pty_folder, t.root()}) {
    for (const fs::perms others : {fs::perms::others_write, fs::perms::group_write}) {
      const fs::perms before = fs::status(folder).permissions();
      fs::permissions(folder, others, fs::perm_options::add);
      const std::string refused = "The Claude Code daemon's folder " + folder.string() +
                                  " can be changed by other users, so this app does not talk to the daemon "
                                  "through it. Make it writable by you alone (chmod go-w).";
      // The refusal is TypingMayFollow, since nothing was sent.
      EXPECT_EQ(daemon_reply_prompt(fast_site(t), id, "x"), DaemonOutcome::typing_may_follow(refused));
      EXPECT_EQ(daemon_protocol_check(fast_site(t)), DaemonOutcome::typing_may_follow(refused));
      // The pty socket check refuses with the same text for a socket inside the weakened folder.
      EXPECT_EQ(platform::check_pty_socket_name(daemon.layout().pty_prefix + "3f2a9c1b" + daemon.layout().pty_suffix)
                    .message(),
                refused);
      // The old permissions are put back so that each case weakens only one folder by one bit.
      fs::permissions(folder, before);
    }
  }
  // None of the six refusals reached the daemon.
  EXPECT_TRUE(daemon.control_received().empty());
  // With every folder restored the check passes again, so the permissions alone caused the
  // refusals.
  EXPECT_EQ(daemon_protocol_check(fast_site(t)), DaemonOutcome::done());
}

TEST_F(ControlPipe, JobStatusFromTheStateFileAsksNothing) {
  // A state file with a tempo answers the lookup without any pipe traffic.
  t.write(".claude/jobs/3f2a9c1b/state.json", R"({"tempo":"active"})");
  EXPECT_EQ(daemon_job_status(fast_site(t), id), Tempo::Active);
  // A path whose stem has no hex short id gives nullopt.
  EXPECT_EQ(daemon_job_status(fast_site(t), "/x/not-a-job.jsonl"), std::nullopt);
  EXPECT_TRUE(daemon.control_received().empty());
}

TEST_F(ControlPipe, RefusalsAndFaultsAfterOpeningAreFinal) {
  struct Case {
    ControlScript script;
    Kind kind;
    std::string message;
  };
  // Once the pipe has been opened, refusals and faults are Final. EPROTO is the exception and
  // stays TypingMayFollow, as in decode_daemon_reply. An empty expected message means the message
  // is not checked, as for the truncated JSON, whose text comes from the parser.
  const Case cases[] = {
      {{.refuse_code = "EAUTH"}, Kind::Final, "the daemon rejected the request"},
      {{.refuse_code = "ENOJOB"}, Kind::Final, "that session has already exited"},
      {{.refuse_code = "EPROTO"}, Kind::TypingMayFollow, "Claude Code and its daemon disagree on the protocol"},
      {{.fault = ControlFault::close_without_answer}, Kind::Final, "the daemon closed the connection without answering"},
      {{.fault = ControlFault::spaces_only}, Kind::Final, "the daemon closed the connection without answering"},
      {{.fault = ControlFault::oversized_reply}, Kind::Final, "daemon response too large"},
      {{.fault = ControlFault::non_utf8_reply}, Kind::Final, "daemon response was not utf-8"},
      {{.raw_reply = "{\"ok\":"}, Kind::Final, ""},
      {{.fault = ControlFault::no_line_feed, .raw_reply = "{\"ok\":true}"}, Kind::Done, ""},
  };
  for (const auto& c : cases) {
    daemon.set_control_script(c.script);
    const auto outcome = daemon_reply_prompt(fast_site(t), id, "text");
    EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
    // The message is compared only when the case names one, or when the case is Done and so must
    // have no message.
    if (!c.message.empty() || c.kind == Kind::Done) {
      EXPECT_EQ(outcome.message, c.message);
    }
  }
  // No scripted reply led the fake to deliver any text.
  EXPECT_TRUE(daemon.delivered("3f2a9c1b").empty());
}

TEST_F(ControlPipe, AReplyAfterTheTimeOutIsFinalAndNotRepeated) {
  // The fake answers after 600 ms, but the caller waits only 150 ms.
  daemon.set_control_script({.delay = milliseconds(600)});
  auto site = fast_site(t);
  site.timings.reply = milliseconds(150);
  const auto outcome = daemon_reply_prompt(site, id, "once");
  EXPECT_EQ(outcome.kind, Kind::Final);
  EXPECT_TRUE(text::starts_with(outcome.message, "This prompt could not be confirmed"));
  // 800 ms is past the fake's 600 ms delay, so a resend would have arrived by now.
  std::this_thread::sleep_for(milliseconds(800));
  ASSERT_EQ(daemon.control_received().size(), 1u);
  EXPECT_EQ(daemon.control_received()[0].size(),
            control_request_line({"reply", "3f2a9c1b", "once"}, daemon.control_key()).size());
}

TEST(ControlPipeFiles, MissingKeysOrDaemonMeanNothingWasDelivered) {
  TempProfile t;
  // Without a control server, both the reply and the protocol check report that the daemon is not
  // running.
  FakeDaemon daemon(t.home(), t.runtime(), /*control_server=*/false);
  daemon.add_job(FakeJob{.short_id = "3f2a9c1b"});
  const std::string id = daemon.session_id("3f2a9c1b");
  auto outcome = daemon_reply_prompt(fast_site(t), id, "x");
  EXPECT_EQ(outcome, DaemonOutcome::typing_may_follow("the Claude Code daemon is not running"));
  EXPECT_EQ(daemon_protocol_check(fast_site(t)), DaemonOutcome::typing_may_follow("the Claude Code daemon is not running"));
  // A path with no hex short id gets its own message.
  EXPECT_EQ(daemon_reply_prompt(fast_site(t), "/x/zzz.jsonl", "x"),
            DaemonOutcome::typing_may_follow("not a Claude Code session id"));
}

TEST(ControlPipeFiles, WithoutTheControlKeyEvenAListIsNotSent) {
  TempProfile t;
  FakeDaemon daemon(t.home(), t.runtime());
  daemon.add_job(FakeJob{.short_id = "3f2a9c1b"});
  // Without control.key even the keyless list is not sent, and the daemon is reported as not
  // running.
  std::filesystem::remove(t.home() / ".claude/daemon/control.key");
  EXPECT_EQ(daemon_protocol_check(fast_site(t)), DaemonOutcome::typing_may_follow("the Claude Code daemon is not running"));
  EXPECT_TRUE(daemon.control_received().empty());
}

TEST(ControlPipeFiles, AWorkerThatOpensAfterTheCallerGaveUpWritesNothing) {
  TempProfile t;
  FakeDaemon daemon(t.home(), t.runtime(), /*control_server=*/false);
  daemon.add_job(FakeJob{.short_id = "3f2a9c1b"});
  // GatedPipe holds the control pipe shut until open_gate is called.
  fakes::GatedPipe pipe(daemon.layout().control);
  auto site = fast_site(t);
  site.timings.reply = milliseconds(100);
  // The busy-pipe wait of 2000 ms outlasts the 100 ms reply wait, so the caller gives up while the
  // worker is still waiting to open.
  site.timings.pipe_busy_wait = milliseconds(2000);
  const auto outcome = daemon_reply_prompt(site, daemon.session_id("3f2a9c1b"), "only once");
  // Not opened when the wait ran out: the caller may type, so the worker must never deliver.
  EXPECT_EQ(outcome.kind, Kind::TypingMayFollow);
  pipe.open_gate();
  // Long enough for a loaded machine to let the worker connect and close.
  const auto got = pipe.received(milliseconds(3000));
  ASSERT_EQ(got.size(), 1u);
  // One connection arrives and carries no bytes: the worker connected but wrote nothing.
  EXPECT_EQ(got[0], "");
}

TEST(OpenDaemonPipe, ABusyPipeIsTriedThreeTimes) {
  if (!fakes::pipes_can_be_busy()) GTEST_SKIP() << "only named pipes can be busy";
  TempProfile t;
  FakeDaemon daemon(t.home(), t.runtime(), false);
  fakes::GatedPipe pipe(daemon.layout().control);
  const auto start = std::chrono::steady_clock::now();
  // The wait is 100 ms per try, so at least 150 ms elapsed shows that a retry happened.
  const auto opened = platform::open_daemon_pipe(daemon.layout().control, milliseconds(100));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.message(), "could not open the daemon pipe: win32 error 231");
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
}

}  // namespace
}  // namespace kavel::ipc
