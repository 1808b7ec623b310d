/*
 * Tests the pty side of the daemon. Units cover frame encoding, normalizing screen text, finding
 * the mode banner, the bounded screen buffer and the frame reader. Exchange tests run
 * read_session_screen, cycle_mode_via_daemon and send_text_via_daemon against a FakeDaemon. The
 * fixture adds jobs and builds hello, the pong-then-auth bytes each connection should open with,
 * and turns every protocol error the fake recorded into a failure. Exchange tests sleep briefly
 * before reading pty_received, so that the fake has recorded each connection's bytes.
 */
#include "ipc/pty_exchange.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fakes/fake_daemon.h"
#include "support/eventually.h"
#include "test_support.h"

namespace kavel::ipc {
namespace {

using fakes::FakeDaemon;
using fakes::FakeJob;

TEST(PtyFrames, PongIsTheSeventeenBytesAndAuthCarriesTheToken) {
  // A frame is a four-byte big-endian length, one type byte and the payload. {"t":"pong"} is 12
  // bytes, so 4 + 1 + 12 = 17. The auth JSON below is 28 bytes (0x1c), with the quote in the token
  // escaped.
  EXPECT_EQ(pong_frame(), std::string("\x00\x00\x00\x0c\x01{\"t\":\"pong\"}", 17));
  const std::string auth = R"({"t":"auth","token":"ab\"c"})";
  EXPECT_EQ(auth_frame("ab\"c"), std::string("\x00\x00\x00\x1c\x01", 5) + auth);
  EXPECT_EQ(encode_pty_frame(kKeysFrame, "\x1b[Z"), std::string("\x00\x00\x00\x03\x00\x1b[Z", 8));
}

TEST(NormalizeScreenText, KeepsOnlyVisibleText) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // CSI and OSC sequences go, with OSC ended by BEL or by ESC backslash. ESC goes together with
  // the byte after it. An escape cut off at the end goes. Tabs, spaces, CR LF, U+00A0, U+3000, DEL
  // and U+0085 are all dropped, and an invalid byte becomes U+FFFD. So text is compared with no
  // spaces at all.
  const Case cases[] = {
      {"plan\x1b[38;2;1;2;3m mode", "planmode"},
      {"a\x1b]0;title\x07z", "az"},
      {"a\x1b]0;title\x1b\\z", "az"},
      {"a\x1b(Bz", "az"},
      {"a\x1b#8z", "az"},
      {"a\x1b=z", "az"},  // "=" lies between "#" and "]"
      {"a\x1b" "7z", "az"},
      {"a\x1b" "cz", "az"},  // "c" lies outside: ESC and c go
      {"end\x1b", "end"},
      {"end\x1b[12", "end"},
      {"\t x\r\n\xc2\xa0y\xe3\x80\x80z\x7f\xc2\x85", "xyz"},
      {"caf\xff\xc3\xa9", "caf\xef\xbf\xbd\xc3\xa9"},
      {"\u23f5\u23f5 Accept", "\u23f5\u23f5Accept"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_screen_text(c.bytes), c.want) << c.bytes;
}

TEST(DetectModeBanner, TheBannerDrawnLastWins) {
  struct Case {
    std::string screen;
    std::optional<PermissionMode> want;
  };
  // When several banners appear, the last one wins. Matching is case-sensitive and ignores escape
  // codes and spacing between the words. "manual mode" means default_mode.
  const Case cases[] = {
      {"\u23f5\u23f5 accept edits on ... \u23f8 plan mode on", PermissionMode::plan},
      {"\x1b[31m\u23f5\u23f5 bypass\x1b[0m  permissions on\x1b[39m", PermissionMode::bypass_permissions},
      {"PLAN MODE on", std::nullopt},
      {"nothing here", std::nullopt},
      {"plan\x1b[1m mode", PermissionMode::plan},
      {"manual   mode", PermissionMode::default_mode},
      {"don't ask on", PermissionMode::dont_ask},
      {"auto mode on, then accept edits", PermissionMode::accept_edits},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_mode_banner(c.screen), c.want) << c.screen;
  // Both sides are normalized before comparing, and a needle of only spaces never matches.
  EXPECT_TRUE(screen_contains("x\x1b[1mhello  wor\x1b[0mld", "hello world"));
  EXPECT_FALSE(screen_contains("anything", "   "));
}

TEST(ScreenBuffer, IsCutToItsNewestPartAndTheLiveMarkFollows) {
  // 500 KiB plus 20 KiB is 520 KiB, cut down to kScreenBufferKeep. A mark at 400 KiB that becomes
  // 136 KiB shows 264 KiB were cut, so 256 KiB are kept. A mark at 100 KiB falls in the cut part
  // and becomes 0.
  for (const auto& [mark, want] : {std::pair<std::size_t, std::size_t>{100u << 10, 0}, {400u << 10, 136u << 10}}) {
    PtyShared shared;
    shared.buffer.assign(500u << 10, 'a');
    shared.live_mark = mark;
    append_screen(shared, std::string(20u << 10, 'b'));
    EXPECT_EQ(shared.buffer.size(), kScreenBufferKeep);
    EXPECT_EQ(shared.live_mark.load(), want);
    EXPECT_EQ(shared.buffer.back(), 'b');
  }
}

TEST(PtyReader, ReadsFramesUpToTheSizeLimit) {
  const std::string big(kMaxFramePayload, 's');
  PtyShared shared;
  // Screen bytes from type 0 and type 7 are appended. The JSON "live" frame sets live and marks
  // the buffer length at that point: 6, the length of "replay". Non-JSON frames and a non-string
  // "t" change nothing.
  pty_reader(read_from(encode_pty_frame(0, "replay") + encode_pty_frame(1, "{\"t\":\"live\"}") +
                       encode_pty_frame(1, "not json") + encode_pty_frame(1, "{\"t\":5}") + encode_pty_frame(7, "new")),
             shared);
  EXPECT_TRUE(shared.live.load());
  EXPECT_EQ(shared.live_mark.load(), 6u);
  EXPECT_EQ(shared.buffer, "replaynew");

  PtyShared exact;
  // A payload of exactly kMaxFramePayload is taken and trimmed to kScreenBufferKeep, and the frame
  // after it is still read.
  pty_reader(read_from(encode_pty_frame(7, big) + encode_pty_frame(1, "{\"t\":\"auth-required\"}")), exact);
  EXPECT_TRUE(exact.auth_required.load());
  EXPECT_EQ(exact.buffer.size(), kScreenBufferKeep);

  PtyShared over;
  std::string frame = encode_pty_frame(0, big + "x");
  // One byte over the limit stops the reader. Nothing from that frame is kept, and the live frame
  // after it is never read.
  pty_reader(read_from(frame + encode_pty_frame(1, "{\"t\":\"live\"}")), over);
  EXPECT_FALSE(over.live.load());
  EXPECT_TRUE(over.buffer.empty());
}

class PtyExchangeTest : public ::testing::Test {
 protected:
  PtyExchangeTest() : daemon(t.home(), t.runtime()) {}
  ~PtyExchangeTest() override {
    const auto errors = daemon.protocol_errors();
    for (const auto& e : errors) ADD_FAILURE() << e;
  }
  std::string add(FakeJob job) {
    const std::string s = job.short_id;
    daemon.add_job(std::move(job));
    return daemon.session_id(s);
  }
  std::string hello(const std::string& s) const {
    return pong_frame() + auth_frame(daemon.token(s));
  }

  TempProfile t;
  FakeDaemon daemon;
};

TEST_F(PtyExchangeTest, ScreenReadFindsTheBannerInTheReplayAndSendsNoKeys) {
  // The settle time is 3000 ms, yet the read must end in under 2000 ms, because it stops as soon
  // as the banner is found.
  const auto id = add({.short_id = "3f2a9c1b", .mode = PermissionMode::plan});
  auto site = fast_site(t);
  site.timings.screen_settle = milliseconds(3000);
  site.timings.screen_wait = milliseconds(5000);
  const auto start = std::chrono::steady_clock::now();
  const auto mode = read_session_screen(site, id);
  ASSERT_TRUE(mode.ok()) << mode.failure().message;
  EXPECT_EQ(mode.value(), PermissionMode::plan);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));  // stopped at the banner
  std::this_thread::sleep_for(milliseconds(100));
  // One connection, carrying only hello and no keys.
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"), std::vector<std::string>{hello("3f2a9c1b")});
}

TEST_F(PtyExchangeTest, AWorkerEntryWithoutAStringTokenGetsNoAuthFrame) {
  const auto id = add({.short_id = "3f2a9c1b", .has_token = false, .mode = PermissionMode::plan});
  const std::string sock = daemon.layout().pty_prefix + "3f2a9c1b" + daemon.layout().pty_suffix;
  const json::Json sock_text = sock;
  // With no ptyAuth, a numeric one or a null one, no auth frame is sent, so each of the three
  // connections carries only a pong.
  for (const std::string auth : {"", R"(,"ptyAuth":5)", R"(,"ptyAuth":null)"}) {
    t.write(".claude/daemon/roster.json", R"({"workers":{"3f2a9c1b":{"ptySock":)" + sock_text.dump() + auth + "}}}");
    const auto mode = read_session_screen(fast_site(t), id);
    ASSERT_TRUE(mode.ok()) << mode.failure().message;
    EXPECT_EQ(mode.value(), PermissionMode::plan);
  }
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"), std::vector<std::string>(3, pong_frame()));
}

TEST_F(PtyExchangeTest, ShiftTabMovesTheModeOnceAndShowsTheNewBanner) {
  const auto id = add({.short_id = "3f2a9c1b", .mode = PermissionMode::accept_edits});
  // One shift-tab, ESC [ Z, moves accept_edits to plan. The fake's mode agrees, and the new banner
  // is reported.
  const auto mode = cycle_mode_via_daemon(fast_site(t), id, PermissionMode::accept_edits);
  ASSERT_TRUE(mode.ok()) << mode.failure().message;
  EXPECT_EQ(mode.value(), PermissionMode::plan);
  EXPECT_EQ(daemon.mode("3f2a9c1b"), PermissionMode::plan);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"),
            std::vector<std::string>{hello("3f2a9c1b") + encode_pty_frame(kKeysFrame, "\x1b[Z")});
}

TEST_F(PtyExchangeTest, PasteIsSentOnceAndConfirmedByItsEcho) {
  const auto id = add({.short_id = "3f2a9c1b"});
  const std::string text = "please run the whole test suite again";  // longer than the 24 checked
  const auto echoed = send_text_via_daemon(fast_site(t), id, text);
  ASSERT_TRUE(echoed.ok()) << echoed.failure().message;
  EXPECT_TRUE(echoed.value());
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(daemon.pastes("3f2a9c1b"), std::vector<std::string>{text});
  EXPECT_EQ(daemon.submits("3f2a9c1b"), 1);
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"),
            std::vector<std::string>{hello("3f2a9c1b") +
                                     encode_pty_frame(kKeysFrame, "\x1b[200~" + text + "\x1b[201~") +
                                     encode_pty_frame(kKeysFrame, "\r")});
  // Empty text fails and opens no connection: pty_received above holds just one.
  EXPECT_EQ(send_text_via_daemon(fast_site(t), id, "").failure().message, "nothing to send");
}

TEST_F(PtyExchangeTest, ASessionThatNeverGoesLive) {
  // A session that never goes live fails a screen read as TypingMayFollow. A paste is ok(false),
  // unconfirmed, and a mode cycle is ok(nullopt).
  const auto id = add({.short_id = "3f2a9c1b", .goes_live = false});
  const auto screen = read_session_screen(fast_site(t), id);
  ASSERT_FALSE(screen.ok());
  EXPECT_EQ(screen.failure().kind, FailureKind::TypingMayFollow);
  EXPECT_EQ(screen.failure().message, "the session did not finish sending its screen in time");
  const auto pasted = send_text_via_daemon(fast_site(t), id, "hello");
  ASSERT_TRUE(pasted.ok());
  EXPECT_FALSE(pasted.value());
  const auto cycled = cycle_mode_via_daemon(fast_site(t), id, PermissionMode::plan);
  ASSERT_TRUE(cycled.ok());
  EXPECT_EQ(cycled.value(), std::nullopt);
}

TEST_F(PtyExchangeTest, ABannerOnlyInTheReplayDoesNotEndAWaitForNewOutput) {
  const auto id = add({.short_id = "3f2a9c1b", .mode = PermissionMode::plan, .oversized_frame_after_live = true});
  // The reader stops at the oversized frame, so the redrawn banner never arrives.
  const auto cycled = cycle_mode_via_daemon(fast_site(t), id, PermissionMode::plan);
  ASSERT_TRUE(cycled.ok());
  // The plan banner from the replay does not count as the answer, so the cycle reports nullopt.
  EXPECT_EQ(cycled.value(), std::nullopt);
}

TEST_F(PtyExchangeTest, ATokenRefusedOnceIsSentAgainWithTheKeys) {
  // After one refusal, the whole exchange of hello and keys is repeated on a second connection.
  // The mode still moves only one step, from default to accept_edits.
  const auto id = add({.short_id = "3f2a9c1b", .refuse_auth_times = 1});
  const auto mode = cycle_mode_via_daemon(fast_site(t), id, PermissionMode::default_mode);
  ASSERT_TRUE(mode.ok()) << mode.failure().message;
  EXPECT_EQ(mode.value(), PermissionMode::accept_edits);
  std::this_thread::sleep_for(milliseconds(100));
  const std::string exchange = hello("3f2a9c1b") + encode_pty_frame(kKeysFrame, "\x1b[Z");
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"), (std::vector<std::string>{exchange, exchange}));
}

TEST_F(PtyExchangeTest, ATokenRefusedTwiceIsFinalOnceKeysWereSent) {
  // A refusal after keys were sent is Final, while a screen read sends no keys and stays
  // TypingMayFollow. The fake's mode never changed.
  const auto id = add({.short_id = "3f2a9c1b", .refuse_auth_times = 10});
  const auto cycled = cycle_mode_via_daemon(fast_site(t), id, PermissionMode::default_mode);
  ASSERT_FALSE(cycled.ok());
  EXPECT_EQ(cycled.failure().kind, FailureKind::Final);
  EXPECT_EQ(cycled.failure().message, "the session rejected the pty token");
  const auto screen = read_session_screen(fast_site(t), id);
  ASSERT_FALSE(screen.ok());
  EXPECT_EQ(screen.failure().kind, FailureKind::TypingMayFollow);
  EXPECT_EQ(daemon.mode("3f2a9c1b"), PermissionMode::default_mode);
}

TEST_F(PtyExchangeTest, ARosterWithoutAUsablePtySocketSendsNothing) {
  add({.short_id = "3f2a9c1b"});  // the daemon runs and answers its protocol check
  const std::string file = (t.root() / "not-a-pipe").string();
  std::ofstream(file) << "";
  const std::string roster_dir = (t.home() / ".claude" / "daemon").string();
  struct Case {
    std::optional<std::string> sock;
    std::string message;
  };
  // A regular file, a relative path, a climb out of the pty prefix and Windows pipe paths that
  // climb with ".." are all refused alike.
  const Case cases[] = {
      {file, "this session's pty socket is not a pipe of the Claude Code daemon"},
      {"relative/pty.sock", "this session's pty socket is not a pipe of the Claude Code daemon"},
      {daemon.layout().pty_prefix + "../../home/x", "this session's pty socket is not a pipe of the Claude Code daemon"},
      {"\\\\.\\pipe\\..\\" + file, "this session's pty socket is not a pipe of the Claude Code daemon"},
      {"\\\\.\\pipe\\x/../../" + file, "this session's pty socket is not a pipe of the Claude Code daemon"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string short_id = "0000000" + std::to_string(n++);  // ends before 3f2a9c1b in the roster
    const auto id = add({.short_id = short_id, .pty_sock_override = c.sock});
    const auto screen = read_session_screen(fast_site(t), id);
    ASSERT_FALSE(screen.ok());
    EXPECT_EQ(screen.failure().kind, FailureKind::TypingMayFollow);
    EXPECT_EQ(screen.failure().message, c.message);
  }
  std::ifstream in(file);
  // The plain file is still empty, so nothing was written into it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");

  t.write(".claude/daemon/roster.json", R"({"workers":{"3f2a9c1b":null}})");
  // A null roster entry means the session has no socket. A short id absent from the roster means
  // the session is not the daemon's.
  EXPECT_EQ(pty_send(fast_site(t), "3f2a9c1b", {}).failure().message, "this session has no pty socket");
  EXPECT_EQ(pty_send(fast_site(t), "aaaaaaaa", {}).failure().message,
            "this session is not managed by the Claude Code daemon");
  EXPECT_EQ(read_session_screen(fast_site(t), "/x/zzz.jsonl").failure().message, "not a Claude Code session id");
}

TEST_F(PtyExchangeTest, AFailedProtocolCheckSendsNoKeys) {
  const auto id = add({.short_id = "3f2a9c1b"});
  // With the protocol check refused, no pty connection is made at all.
  daemon.set_control_script({.refuse_code = "EPROTO"});
  const auto pasted = send_text_via_daemon(fast_site(t), id, "hello");
  ASSERT_FALSE(pasted.ok());
  EXPECT_EQ(pasted.failure().kind, FailureKind::TypingMayFollow);
  EXPECT_EQ(pasted.failure().message, "the Claude Code daemon did not accept a protocol check");
  EXPECT_TRUE(daemon.pty_received("3f2a9c1b").empty());
}

TEST_F(PtyExchangeTest, NoAnswerInTimeIsFinalOnlyWithKeys) {
  const auto id = add({.short_id = "3f2a9c1b", .goes_live = false});
  auto site = fast_site(t);
  // Time enough to connect and write, none to see the screen: the caller's wait ends first.
  site.timings.paste_settle = milliseconds(600000);
  site.timings.paste_wait = milliseconds(2000);
  const auto pasted = send_text_via_daemon(site, id, "hello");
  ASSERT_FALSE(pasted.ok());
  // With keys possibly sent, the timeout is Final. The screen read below sends no keys, so it
  // stays TypingMayFollow.
  EXPECT_EQ(pasted.failure().kind, FailureKind::Final);
  EXPECT_EQ(pasted.failure().message, "the session did not answer in time: the keys may already have been sent");
  site.timings.screen_settle = milliseconds(600000);
  site.timings.screen_wait = milliseconds(2000);
  const auto screen = read_session_screen(site, id);
  ASSERT_FALSE(screen.ok());
  EXPECT_EQ(screen.failure().kind, FailureKind::TypingMayFollow);
  EXPECT_EQ(screen.failure().message, "the session did not answer in time");
  // The fake records the paste after the caller has already given up, which confirms that the keys
  // did go out, exactly once.
  EXPECT_TRUE(kavel::testing::eventually([&] { return !daemon.pastes("3f2a9c1b").empty(); }, milliseconds(10000)));
  EXPECT_EQ(daemon.pastes("3f2a9c1b"), std::vector<std::string>{"hello"});
}

}  // namespace
}  // namespace kavel::ipc
