/*
 * Checks how a SessionInfo, the monitor's view of one transcript, becomes the Session row the UI
 * shows. make_ui_session weighs liveness, the age of the last event, the state reported by the
 * registry file, open questions and the daemon's view to set the busy, tool, awaiting and mode
 * fields. collect_ui_sessions applies it to a list and chooses which rows appear. Every row is
 * built against the fixed kNow, an empty registry and a daemon that owns no session, unless a case
 * changes the Fixture.
 */
#include "monitor/session_rows.h"

#include <gtest/gtest.h>

#include "control/mode_memory.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

using namespace std::chrono_literals;
using ipc::Tempo;

// A fixed clock far from the epoch, so every age is an exact offset from it.
const SystemTime kNow = SystemTime{} + std::chrono::hours(24 * 365 * 50);

// Sets the modification time and the last event to the same age; cases that need them apart
// overwrite one of them.
SessionInfo info(std::string id, bool live, std::chrono::seconds ago) {
  SessionInfo s;
  s.id = std::move(id);
  s.live = live;
  s.modified = kNow - ago;
  s.last_event = kNow - ago;
  return s;
}

struct Fixture {
  SessionRegistry registry;
  // By default no id is a daemon session and no job has a tempo.
  DaemonView daemon{[](const std::string&) { return false; }, [](const std::string&) { return std::nullopt; }};
  control::ModeMemory modes;
  // Rows get a pointer to modes, so changes remembered there reach make_ui_session.
  Session row(const SessionInfo& s) { return make_ui_session(s, kNow, registry, false, daemon, &modes); }
};

TEST(CollectUiSessions, OnlyLiveSessionsOrParentsOfLiveSubagents) {
  Fixture f;
  SessionInfo recent_dead = info("/p/dead.jsonl", false, 1s);
  SessionInfo parent = info("/p/parent.jsonl", false, 10s);
  parent.subagents = {info("/p/parent/subagents/a.jsonl", true, 5s), info("/p/parent/subagents/b.jsonl", false, 5s)};
  SessionInfo live = info("/p/live.jsonl", true, 100s);
  // A dead session is dropped even at 1 s old. A dead parent stays because one subagent is live,
  // and that child, 5 s old, sets any_busy although the parent is neither live nor busy. Both
  // children are kept, the dead one too, and the input order is preserved.
  const auto rows = collect_ui_sessions({recent_dead, parent, live}, kNow, f.registry, f.daemon, &f.modes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "/p/parent.jsonl");
  EXPECT_FALSE(rows[0].is_live);
  EXPECT_TRUE(rows[0].any_live);
  EXPECT_FALSE(rows[0].is_busy);
  EXPECT_TRUE(rows[0].any_busy);
  ASSERT_EQ(rows[0].children.size(), 2u);
  EXPECT_EQ(rows[0].children[0].mode_note.substr(0, 10), "A subagent");
  EXPECT_EQ(rows[1].id, "/p/live.jsonl");
}

// With the turn ended and a tool recorded, a live session is busy and shows its tool while its
// last event is under 30 s old: 29 s is busy, 30 s awaits input. A last event 5 s in the future
// counts as recent. A question open for an hour is neither busy nor awaiting input.
TEST(MakeUiSession, BusyToolAndAwaitingByAge) {
  Fixture f;
  struct Case {
    std::chrono::seconds ago;
    bool question;
    bool busy;
    bool awaiting;
  };
  const Case cases[] = {
      {29s, false, true, false}, {30s, false, false, true}, {-5s, false, true, false}, {3600s, true, false, false}};
  for (const auto& c : cases) {
    SessionInfo s = info("/p/a.jsonl", true, c.ago);
    s.turn_ended = true;
    s.current_tool = CurrentTool{"Bash", "ls"};
    if (c.question) s.pending_question = Question{"Which?", "H", {"a", "b"}, false};
    const Session r = f.row(s);
    EXPECT_EQ(r.is_busy, c.busy) << c.ago.count();
    EXPECT_EQ(r.current_tool.has_value(), c.busy) << c.ago.count();
    EXPECT_EQ(r.awaiting_input, c.awaiting) << c.ago.count();
  }
  SessionInfo future = info("/p/f.jsonl", true, -10s);
  // ago_secs clamps a future time to zero instead of wrapping the unsigned count.
  EXPECT_EQ(f.row(future).ago_secs, 0u);
  SessionInfo old = info("/p/o.jsonl", true, 0s);
  old.modified = kNow - 75s;  // the age shown counts from the modification time, not the last event
  EXPECT_EQ(f.row(old).ago_secs, 75u);
  SessionInfo dead = info("/p/d.jsonl", false, 1s);
  EXPECT_FALSE(f.row(dead).is_busy);
  // An absurd last event centuries back is simply old: the turn that ended waits for the user.
  SessionInfo ancient = info("/p/x.jsonl", true, 60s);
  ancient.turn_ended = true;
  ancient.last_event = parse_rfc3339("1700-01-01T00:00:00Z");
  ASSERT_TRUE(ancient.last_event.has_value());
  EXPECT_FALSE(f.row(ancient).is_busy);
  EXPECT_TRUE(f.row(ancient).awaiting_input);
}

// What Claude Code's registry reports outweighs the transcript's age: a tool may run for minutes without
// a line written, and a prompt waits on the user as soon as it is drawn.
TEST(MakeUiSession, AReportedStateOutweighsTheTranscriptsAge) {
  Fixture f;
  struct Case {
    const char* what;
    ReportedState reported;
    std::chrono::seconds ago;
    bool question;
    bool in_flight;  // the newest tool call waits for its result
    bool busy;
    bool tool;
    bool awaiting;
  };
  const Case cases[] = {
      {"a tool running for an hour", ReportedState::busy, 3600s, false, true, true, true, false},
      // Past the 30 seconds, a finished tool is over, whatever else the session is busy with.
      {"a tool finished an hour ago, then a new prompt", ReportedState::busy, 3600s, false, false, true, false, false},
      {"a tool finished 31 s ago", ReportedState::busy, 31s, false, false, true, false, false},
      {"a tool finished 29 s ago", ReportedState::busy, 29s, false, false, true, true, false},
      {"a tool just started", ReportedState::busy, 2s, false, true, true, true, false},
      {"a prompt drawn a moment ago", ReportedState::waiting, 2s, false, true, false, false, true},
      {"a question open for an hour", ReportedState::waiting, 3600s, true, false, false, false, false},
      {"nothing reported, an hour quiet", ReportedState::none, 3600s, false, true, false, false, true},
      {"nothing reported, 10 s ago", ReportedState::none, 10s, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SessionInfo s = info("/p/a.jsonl", true, c.ago);
    s.turn_ended = true;
    s.current_tool = CurrentTool{"Bash", "npm test"};
    s.tool_in_flight = c.in_flight;
    s.reported = c.reported;
    if (c.question) s.pending_question = Question{"Which?", "H", {"a", "b"}, false};
    const Session r = f.row(s);
    EXPECT_EQ(r.is_busy, c.busy) << c.what;
    // any_busy equals is_busy here because the row has no children.
    EXPECT_EQ(r.any_busy, c.busy) << c.what;
    EXPECT_EQ(r.current_tool.has_value(), c.tool) << c.what;
    EXPECT_EQ(r.awaiting_input, c.awaiting) << c.what;
  }
  // A session that is not live is neither, whatever a file says.
  SessionInfo ended = info("/p/e.jsonl", false, 3600s);
  ended.turn_ended = true;
  ended.reported = ReportedState::busy;
  EXPECT_FALSE(f.row(ended).is_busy);
  EXPECT_FALSE(f.row(ended).awaiting_input);
}

// The row says what its session waits on in its terminal exactly when a line or an answer typed there
// would be refused for it; a session the daemon runs is never typed into.
TEST(MakeUiSession, WhatTheSessionWaitsOnInItsTerminalOnlyWhereItWouldBeTypedInto) {
  Fixture f;
  SessionInfo s = info("/p/a.jsonl", true, 2s);
  s.reported = ReportedState::waiting;
  s.waiting_for = "dialog open";
  SessionInfo sub = info("/p/a/sub.jsonl", true, 2s);
  sub.waiting_for = "dialog open";
  s.subagents = {sub};
  // The parent's waiting_for passes through, but the subagent's is blanked.
  const Session typed = f.row(s);
  EXPECT_EQ(typed.waiting_for, "dialog open");
  EXPECT_EQ(typed.children.at(0).waiting_for, "") << "a subagent has no terminal of its own";
  // Once is_daemon_session claims every id, the parent's waiting_for is blanked as well.
  f.daemon.is_daemon_session = [](const std::string&) { return true; };
  EXPECT_EQ(f.row(s).waiting_for, "");
}

// A blocked daemon session reported waiting is described as working until its question is set.
// Then the note puts the question first and no mode is offered.
TEST(MakeUiSession, ADaemonSessionWaitingOnItsQuestionSaysTheQuestionComesFirst) {
  Fixture f;
  f.daemon.is_daemon_session = [](const std::string&) { return true; };
  f.daemon.job_tempo = [](const std::string&) { return std::optional<Tempo>(Tempo::Blocked); };
  f.registry = {{"daemon-1", "waiting"}};
  SessionInfo s = info("/p/daemon-1.jsonl", true, 60s);
  s.mode = "plan";
  EXPECT_TRUE(text::starts_with(f.row(s).mode_note, "This session is working")) << f.row(s).mode_note;
  s.pending_question = Question{"Which file?", "File", {"a", "b"}, false};
  const Session asking = f.row(s);
  EXPECT_TRUE(asking.reachable_modes.empty());
  EXPECT_TRUE(text::starts_with(asking.mode_note, "This session is waiting for an answer to its question"))
      << asking.mode_note;
}

// For an idle daemon session, plan offers default, acceptEdits and auto, while dontAsk offers four
// modes. An empty mode offers none but still gets the idle daemon note.
TEST(MakeUiSession, ModesOnlyForIdleDaemonRunClaudeSessions) {
  Fixture f;
  f.daemon.is_daemon_session = [](const std::string& id) { return id.find("daemon") != std::string::npos; };
  f.daemon.job_tempo = [](const std::string&) { return std::optional<Tempo>(Tempo::Idle); };
  f.registry = {{"daemon-1", "idle"}};
  using V = std::vector<std::string>;

  SessionInfo s = info("/p/daemon-1.jsonl", true, 60s);
  s.mode = "plan";
  EXPECT_EQ(f.row(s).reachable_modes, (V{"default", "acceptEdits", "auto"}));
  EXPECT_EQ(f.row(s).mode_note, "");
  s.mode = "dontAsk";
  EXPECT_EQ(f.row(s).reachable_modes.size(), 4u);
  s.mode = "";
  EXPECT_TRUE(f.row(s).reachable_modes.empty());
  EXPECT_EQ(f.row(s).mode_note, mode_note("", true, SessionTurn::idle, false));

  // A subagent's tool call in flight makes the parent not idle.
  s.mode = "plan";
  SessionInfo sub = info("/p/daemon-1/subagents/x.jsonl", true, 60s);
  sub.tool_in_flight = true;
  s.subagents = {sub};
  EXPECT_TRUE(f.row(s).reachable_modes.empty());
  // The parent's note switches to SessionTurn::working while the subagent's call is in flight.
  EXPECT_EQ(f.row(s).mode_note, mode_note("plan", true, SessionTurn::working, false));

  // A Codex session is never asked about idleness.
  SessionInfo codex = info("/p/daemon-1.jsonl", true, 60s);
  codex.kind = AgentKind::codex;
  codex.mode = "plan";
  EXPECT_TRUE(f.row(codex).reachable_modes.empty());

  // With turn_ended left false, a session the daemon does not run gets the working note for plan,
  // built with false.
  SessionInfo own = info("/p/own.jsonl", true, 60s);
  own.mode = "plan";
  EXPECT_EQ(f.row(own).mode_note, mode_note("plan", false, SessionTurn::working, false));
}

// Spoken mode names map to their identifiers (accept edits becomes acceptEdits), and unknown names
// pass through. A change remembered in ModeMemory for this id wins over what the transcript says.
TEST(MakeUiSession, ShownModeFollowsModeMemory) {
  Fixture f;
  SessionInfo s = info("/p/a.jsonl", true, 60s);
  s.mode = "accept edits";
  EXPECT_EQ(f.row(s).mode, "acceptEdits");
  s.mode = "weird";
  EXPECT_EQ(f.row(s).mode, "weird");
  s.mode = "default";
  f.modes.remember_mode_change(s.id, PermissionMode::plan, PermissionMode::default_mode);
  EXPECT_EQ(f.row(s).mode, "plan");
}

}  // namespace
}  // namespace kavel::monitor
