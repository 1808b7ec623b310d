/*
 * Tests set_mode_blocking, which reads the session's mode banner and then presses the mode-cycling
 * key one at a time, following the known cycle, until the banner shows the target. It refuses
 * before any key when the session is not the daemon's, is busy, is waiting on a question, or shows
 * no readable banner. Each press gets a fresh ModeSwitcher from the environment, and the outcome
 * is stored in ModeMemory. Switch builds a ModeSwitchEnv whose lambdas read Switch's fields, so
 * each test sets up the screen, transcript, idleness, clock and scripted press answers by plain
 * assignment.
 */
#include "control/mode_switch.h"

#include <gtest/gtest.h>

#include <deque>

namespace kavel::control {
namespace {

using ipc::DaemonFailure;
using ipc::DaemonResult;
using ipc::FailureKind;
using PM = PermissionMode;
using Press = DaemonResult<std::optional<PermissionMode>>;

// Press answers: a banner naming the mode now shown, a screen with no banner, or a daemon failure
// whose kind says whether a key may have gone.
Press banner(PM mode) { return Press(std::optional<PermissionMode>(mode)); }
Press no_banner() { return Press(std::optional<PermissionMode>()); }
Press failed(FailureKind kind, std::string message) { return Press(DaemonFailure{kind, std::move(message)}); }

// Presses answered from a script; every press is recorded with the mode it was sent from.
struct ScriptedSwitcher final : ModeSwitcher {
  // Both pointers belong to the Switch that made this switcher, so the presses it records and
  // consumes outlive each switcher.
  std::deque<Press>* script;
  std::vector<std::string>* pressed;
  std::function<void()> during_press;
  // Logs the mode the key is sent from, or "?" when the switch no longer knows it, so tests can
  // check which step each press made.
  Press press(std::optional<PermissionMode> from) override {
    pressed->push_back(from ? std::string(permission_mode_name(*from)) : "?");
    // Runs before the answer is taken, so code in it acts while the switch is mid-press;
    // OneSwitchAtATimePerSession relies on this.
    if (during_press) during_press();
    // Once the script runs out, every further press answers with no banner.
    if (script->empty()) return no_banner();
    Press p = script->front();
    script->pop_front();
    return p;
  }
};

struct Switch {
  std::deque<Press> script;
  std::vector<std::string> pressed;
  std::vector<std::string> errors;
  Press screen = banner(PM::default_mode);
  bool daemon = true;
  bool idle = true;
  // A present but empty tail by default; tests reset it to model a transcript that cannot be read.
  std::optional<monitor::TranscriptTail> tail = monitor::TranscriptTail{};
  ModeMemory memory;
  SteadyClock::time_point clock{};
  // Zero by default, so time never passes unless a case asks for it.
  std::chrono::milliseconds tick{0};  // added to the clock at every reading
  std::function<void()> during_press;
  std::vector<bool> idle_asked_with_tool;

  ModeSwitchEnv env() {
    ModeSwitchEnv e;
    e.read_tail = [this](std::string_view) { return tail; };
    e.is_daemon_session = [this](std::string_view) { return daemon; };
    // Records the tool flag of every idleness query, so tests can see how the transcript's state
    // was passed on.
    e.is_idle = [this](std::string_view, bool tool) {
      idle_asked_with_tool.push_back(tool);
      return idle;
    };
    e.read_screen = [this](std::string_view) { return screen; };
    // Each call makes a new switcher wired to this Switch's script and log, and copies
    // during_press as it is at that call.
    e.switcher = [this](std::string_view) {
      auto s = std::make_unique<ScriptedSwitcher>();
      s->script = &script;
      s->pressed = &pressed;
      s->during_press = during_press;
      return s;
    };
    // Each reading moves the clock forward by tick before returning it, so the time seen grows
    // with the number of readings.
    e.now = [this] {
      clock += tick;
      return clock;
    };
    e.write_error_line = [this](std::string_view line) { errors.emplace_back(line); };
    e.memory = &memory;
    return e;
  }
  // Every run and every remembered lookup use the same id, so memory written by a run is visible
  // to remembered.
  Status run(PM target, std::string_view id = "/p/s.jsonl") { return set_mode_blocking(id, target, env()); }
  // With no transcript mode given, this returns what the switch left in memory, or nothing if it
  // forgot the mode.
  std::optional<PM> remembered(std::optional<PM> transcript = std::nullopt) {
    return memory.effective_mode("/p/s.jsonl", transcript);
  }
};

TEST(ModeCycle, Successors) {
  struct Case {
    ModeCandidates from, next;
  };
  // The cycle: default to acceptEdits to plan; from plan the next mode may be auto,
  // bypassPermissions or default; bypass goes to auto or default; auto and dontAsk go to default.
  // A capitalised "Plan" is unknown and gives no successors. Several candidates give the sorted
  // union of their successors: {auto, default} gives {acceptEdits, default}.
  const Case cases[] = {
      {{"default"}, {"acceptEdits"}},
      {{"acceptEdits"}, {"plan"}},
      {{"plan"}, {"auto", "bypassPermissions", "default"}},
      {{"bypassPermissions"}, {"auto", "default"}},
      {{"auto"}, {"default"}},
      {{"dontAsk"}, {"default"}},
      {{"Plan"}, {}},
      {{"auto", "default"}, {"acceptEdits", "default"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(advance_mode_candidates(c.from), c.next);
}

TEST(ModeCycle, CandidatesAsText) {
  ScriptedSwitcher none;
  // With no candidates the text is "an unknown mode". With several, the names are sorted and
  // joined after "one of": {default, auto, bypassPermissions} reads "one of auto,
  // bypassPermissions, default".
  ModeSwitchState state{none, {}, 0, 0, std::nullopt, false};
  EXPECT_EQ(mode_candidates_text(state), "an unknown mode");
  state.candidates = {"plan"};
  EXPECT_EQ(mode_candidates_text(state), "plan");
  state.candidates = {"default", "auto", "bypassPermissions"};
  EXPECT_EQ(mode_candidates_text(state), "one of auto, bypassPermissions, default");
}

TEST(SetMode, DefaultToPlanPressesTwiceAndRemembersPlan) {
  Switch s;
  s.tail->mode = "default";
  // Default to plan takes two steps, so two answers are scripted: acceptEdits, then plan.
  s.script = {banner(PM::accept_edits), banner(PM::plan)};
  ASSERT_TRUE(s.run(PM::plan));
  // Each press is logged with the mode it left, which is the mode the previous banner showed.
  EXPECT_EQ(s.pressed, (std::vector<std::string>{"default", "acceptEdits"}));
  // The remembered plan wins over a transcript that still says default, because the transcript has
  // not moved since the switch.
  EXPECT_EQ(s.remembered(PM::default_mode), PM::plan) << "the transcript still says default";
  EXPECT_TRUE(s.errors.empty());
}

TEST(SetMode, PlanToDefaultThroughBypassAndAuto) {
  Switch s;
  s.screen = banner(PM::plan);
  // From plan the next mode is uncertain, so the switch keeps pressing and reading banners:
  // bypass, then auto, then default.
  s.script = {banner(PM::bypass_permissions), banner(PM::auto_mode), banner(PM::default_mode)};
  ASSERT_TRUE(s.run(PM::default_mode));
  EXPECT_EQ(s.pressed, (std::vector<std::string>{"plan", "bypassPermissions", "auto"}));
  EXPECT_EQ(s.remembered(), PM::default_mode);
}

TEST(SetMode, TheTargetAlreadyShownPressesNothing) {
  Switch s;
  s.screen = banner(PM::plan);
  // The first banner read already shows the target, so the loop ends before any press.
  ASSERT_TRUE(s.run(PM::plan));
  EXPECT_TRUE(s.pressed.empty());
  EXPECT_EQ(s.remembered(), PM::plan) << "the banner read is remembered";
}

TEST(SetMode, RefusalsBeforeAnyKey) {
  struct Case {
    const char* what;
    std::function<void(Switch&)> setup;
    std::string message;
  };
  // Both unread-banner messages end with this same advice.
  const std::string unread_tail = "Try again when the session is idle, or change the mode in its own terminal.";
  const Case cases[] = {
      {"not the daemon's", [](Switch& s) { s.daemon = false; },
       "This session's permission mode could not be read, so pressing could land it in bypass-permissions. No keys "
       "were sent. Change the mode in the session's own terminal."},
      {"working", [](Switch& s) { s.idle = false; },
       "This session is working, so its mode cannot be changed yet: a busy session does not reliably act on the key. "
       "Nothing was sent. Try again when it finishes."},
      {"waiting on its question",
       [](Switch& s) {
         // idle is false here too, yet the message is about the question, so an open question in
         // the tail takes precedence over the busy reason.
         s.idle = false;
         s.tail->pending_question = monitor::Question{"Which file?", "File", {"a", "b"}, false};
       },
       "This session is waiting for an answer to its question, so its mode cannot be changed yet: a key sent now "
       "would go to the question. Nothing was sent. Answer the question first."},
      {"no banner", [](Switch& s) { s.screen = no_banner(); },
       "This session's permission mode could not be read: it drew no mode banner. No keys were sent. " + unread_tail},
      {"the screen unreadable", [](Switch& s) { s.screen = failed(FailureKind::TypingMayFollow, "no socket"); },
       "This session's permission mode could not be read: no socket. No keys were sent. " + unread_tail},
  };
  for (const Case& c : cases) {
    Switch s;
    c.setup(s);
    const Status r = s.run(PM::plan);
    // The description is streamed into each failure message so a failing row can be told apart.
    EXPECT_EQ(r.message(), c.message) << c.what;
    EXPECT_TRUE(s.pressed.empty()) << c.what;
  }
}

TEST(SetMode, AnUnreadableTranscriptCountsAsAToolInFlight) {
  Switch s;
  // No transcript tail at all: the idleness check must then be asked as if a tool were running.
  s.tail.reset();
  s.idle = false;
  (void)s.run(PM::plan);
  // Exactly one idleness query, and its tool flag is true.
  EXPECT_EQ(s.idle_asked_with_tool, std::vector<bool>{true});
}

TEST(SetMode, EndingsOfTheLoop) {
  struct Case {
    const char* what;
    PM screen;
    PM target;
    std::deque<Press> script;
    std::chrono::milliseconds tick{0};
    std::string message;
    // The presses field counts calls to press, including ones whose key failed.
    std::size_t presses;  // keys asked for, sent or not
    std::optional<PM> remembered;  // after the switch, with the transcript showing no mode
  };
  const Case cases[] = {
      {"a mismatch", PM::default_mode, PM::plan, {banner(PM::auto_mode)}, {},
       "A key was sent from default and the session then reported auto, which its cycle does not allow. Its mode is "
       "now unknown and no further keys were sent. Check the session's own terminal.",
       1, std::nullopt},
      {"auto is not offered", PM::plan, PM::auto_mode, {banner(PM::default_mode)}, {},
       "This Claude Code does not offer auto mode; its cycle skips it. The session is now in default.", 1,
       PM::default_mode},
      {"no banner after a key: the candidates spread (and the guard presses once more)", PM::plan, PM::default_mode,
       {no_banner()}, {}, "the session is in one of auto, bypassPermissions, default, so no further keys were sent", 2,
       std::nullopt},
      {"eight keys at most", PM::default_mode, PM::dont_ask,
       {banner(PM::accept_edits), banner(PM::plan), banner(PM::default_mode), banner(PM::accept_edits),
        banner(PM::plan), banner(PM::default_mode), banner(PM::accept_edits), banner(PM::plan)},
       {}, "gave up switching to dontAsk: the session is in plan", 8, PM::plan},
      {"twenty seconds at most", PM::default_mode, PM::plan, {banner(PM::accept_edits)}, std::chrono::seconds(11),
       "gave up switching to plan: the session is in acceptEdits", 1, PM::accept_edits},
      {"a key that did not go: nothing changed", PM::default_mode, PM::plan,
       {failed(FailureKind::TypingMayFollow, "could not connect")}, {},
       "could not connect. The session is still in default", 1, PM::default_mode},
      {"a key that may have gone: the mode is forgotten", PM::default_mode, PM::plan,
       {failed(FailureKind::Final, "the socket closed")}, {}, "the socket closed", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    Switch s;
    s.screen = banner(c.screen);
    s.script = c.script;
    s.tick = c.tick;
    const Status r = s.run(c.target);
    EXPECT_EQ(r.message(), c.message) << c.what;
    EXPECT_EQ(s.pressed.size(), c.presses) << c.what;
    EXPECT_EQ(s.remembered(), c.remembered) << c.what;
  }
}

TEST(SetMode, ASuccessWithoutABannerIsReportedAsUncertain) {
  Switch s;
  s.screen = banner(PM::auto_mode);
  // Auto has only default as its successor, yet with no banner afterwards the success is not
  // claimed and the mode is forgotten.
  s.script = {no_banner()};
  const Status r = s.run(PM::default_mode);
  EXPECT_EQ(r.message(),
            "A key was sent to change the mode to default, and the session did not show its mode afterwards, so it "
            "may not have changed. Its mode is now unknown. Check the session's own terminal.");
  EXPECT_EQ(s.remembered(), std::nullopt);
}

TEST(SetMode, TheBypassGuardPressesOnAndWarnsWhenItCannotLeave) {
  // From plan with no banner the session may be in bypass-permissions; the guard's key cannot be sent.
  Switch s;
  s.screen = banner(PM::plan);
  // The first press leaves the switch unsure whether the session is in bypass. The guard's extra
  // press fails as not sent, so a warning line goes through write_error_line.
  s.script = {no_banner(), failed(FailureKind::TypingMayFollow, "gone")};
  const Status r = s.run(PM::default_mode);
  EXPECT_EQ(r.message(), "the session is in one of auto, bypassPermissions, default, so no further keys were sent");
  // The guard's press is logged as "?" because the mode it is sent from is not known.
  EXPECT_EQ(s.pressed, (std::vector<std::string>{"plan", "?"}));
  EXPECT_EQ(s.errors, std::vector<std::string>{
                          "glimmerdeck: a session may have been left in bypass-permissions (one of auto, "
                          "bypassPermissions, default)"});

  // With the key going through, one extra press leaves bypass behind and nothing is written.
  Switch t;
  t.screen = banner(PM::plan);
  // The guard's press goes through (no banner, no failure), so two presses in all and no warning.
  t.script = {no_banner(), no_banner()};
  (void)t.run(PM::default_mode);
  EXPECT_EQ(t.pressed.size(), 2u);
  EXPECT_TRUE(t.errors.empty());

  // Keys of the guard leave the remembered mode behind.
  Switch u;
  u.screen = banner(PM::plan);
  // The press from bypass fails unsent, the guard presses again from bypass, and that press lands
  // on auto. Even so, memory is left empty and no warning is written.
  u.script = {banner(PM::bypass_permissions), failed(FailureKind::TypingMayFollow, "gone"), banner(PM::auto_mode)};
  (void)u.run(PM::default_mode);
  EXPECT_EQ(u.pressed, (std::vector<std::string>{"plan", "bypassPermissions", "bypassPermissions"}));
  EXPECT_EQ(u.remembered(), std::nullopt);
  EXPECT_TRUE(u.errors.empty());
}

TEST(SetMode, OneSwitchAtATimePerSession) {
  Switch s;
  s.script = {banner(PM::accept_edits), banner(PM::plan)};
  std::optional<Status> nested;
  std::optional<Status> other;
  // Runs inside the outer switch's first press, while the outer switch still holds this session.
  s.during_press = [&] {
    if (nested) return;
    Switch inner;
    inner.screen = banner(PM::plan);
    // The nested switch names the outer switch's session, so it must be refused even though the
    // inner screen already shows the target.
    nested = set_mode_blocking("/p/s.jsonl", PM::plan, inner.env());
    // A different session id is not blocked by the outer switch.
    other = set_mode_blocking("/p/other.jsonl", PM::plan, inner.env());
  };
  ASSERT_TRUE(s.run(PM::plan));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->message(), "a mode change is already running for this session");
  EXPECT_TRUE(*other) << "another session is not held up";
  // The script was used up by the first run, so it is refilled before the second.
  s.script = {banner(PM::accept_edits), banner(PM::plan)};
  // The outer run has ended and released its hold on the session, so a new switch for it is
  // accepted.
  EXPECT_TRUE(s.run(PM::plan)) << "the mark went with the switch";
}

}  // namespace
}  // namespace kavel::control
