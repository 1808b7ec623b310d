/*
 * Tests the actions the page can take on one session: answering its pending question, and sending
 * a line of text. Each goes first through the daemon's road (reply_prompt, and paste for text) and
 * otherwise through the typing road, which types keys into the session's terminal window on a
 * FakeDesk. The tests also cover finding rows in a snapshot and the one-claim-per-session guard.
 * Transcript writes a real transcript file, because the actions read the session's own files just
 * before acting. ScriptedDaemon records each daemon request, and Terminal maps the row's
 * normalized path to process 10 and its window. Most tests check both the returned Status and that
 * nothing reached the daemon or the desk.
 */
#include "control/session_actions.h"

#include <gtest/gtest.h>

#include "control/fake_desk.h"
#include "monitor/path_keys.h"
#include "support/temp_folder.h"
#include "util/paths.h"

namespace kavel::control {
namespace {

using ipc::DaemonOutcome;
using ipc::DaemonResult;
using ipc::FailureKind;
using ipc::Tempo;
using testing::FakeDesk;
using testing::window;
using Log = std::vector<std::string>;

// A transcript path used as a row id. Terminal maps its normalized form to process 10, so the
// typing road can find a window for it.
constexpr const char* kId = "/p/.claude/projects/w/0123abcd-0000.jsonl";
const std::string kNoWindow = "session has no terminal window";

// A bare session row: an id and, optionally, a pending question; every other field is left
// default.
monitor::Session row(std::string id, std::optional<monitor::Question> question = std::nullopt) {
  monitor::Session s;
  s.id = std::move(id);
  s.pending_question = std::move(question);
  return s;
}

// Every question built here reads "Which?", so a ShownOption with the default text matches it
// unless a test changes it.
monitor::Question question(std::vector<std::string> options) {
  monitor::Question q;
  q.question = "Which?";
  q.options = std::move(options);
  return q;
}

// The snapshot as the page was given it: that one row.
void show(Guarded<monitor::UiState>& state, std::string id, std::optional<monitor::Question> q) {
  // Replaces the whole snapshot, so each test sees exactly one row.
  monitor::UiState s;
  s.sessions = {row(std::move(id), std::move(q))};
  state.replace(std::move(s));
}

// A session's transcript as Claude Code writes it, asking its question last; the row's id is its path.
struct Transcript {
  kavel::testing::TempFolder folder;
  // The row id is the transcript's own path, so code that reads the session's files from its id
  // finds this file.
  std::string id = path_to_utf8(folder / "0123abcd-0000.jsonl");

  explicit Transcript(const std::optional<monitor::Question>& asked) {
    // Without a question the transcript stays unwritten, so there is no file until ask, answer or
    // append runs.
    if (asked) ask(*asked);
  }
  void ask(const monitor::Question& q) {
    json::Json options = json::Json::array();
    // Each label is also used as the option's description.
    for (const std::string& label : q.options) options.push_back({{"label", label}, {"description", label}});
    const json::Json input = {{"questions", json::Json::array({{{"question", q.question},
                                                               {"header", q.header},
                                                               {"multiSelect", q.multi_select},
                                                               {"options", options}}})}};
    // An assistant entry with one AskUserQuestion tool_use holding the question, which is how an
    // open question appears in the transcript.
    append({{"type", "assistant"},
            {"message", {{"content", json::Json::array({{{"type", "tool_use"}, {"name", "AskUserQuestion"},
                                                          {"input", input}}})}}}});
  }
  // The user's answer, as the tool's result.
  void answer(std::string_view label) {
    // A user entry with a tool_result whose content is the chosen label, which closes the question
    // asked before it.
    append({{"type", "user"},
            {"message", {{"content", json::Json::array({{{"type", "tool_result"}, {"content", label}}})}}}});
  }
  void append(const json::Json& entry) {
    // The full text is kept and the file rewritten on each append, so the file holds every entry
    // so far, in order.
    text += entry.dump() + "\n";
    folder.write("0123abcd-0000.jsonl", text);
  }
  std::string text;
};

// A daemon scripted per case, recording what it was asked; a job blocked on its question unless told.
struct ScriptedDaemon {
  bool runs = true;
  // Blocked by default, meaning the job is waiting on its question, which is the one state in
  // which a daemon reply may answer it.
  std::optional<Tempo> tempo = Tempo::Blocked;
  std::deque<DaemonOutcome> replies;
  std::optional<DaemonResult<bool>> paste;
  Log asked;

  DaemonRoads roads() {
    DaemonRoads r;
    r.is_daemon_session = [this](std::string_view) { return runs; };
    r.job_status = [this](std::string_view) { return tempo; };
    r.reply_prompt = [this](std::string_view, std::string_view text) {
      asked.push_back("reply " + std::string(text));
      // Replies are used in order; once they run out, each reply counts as done.
      DaemonOutcome o = replies.empty() ? DaemonOutcome::done() : replies.front();
      if (!replies.empty()) replies.pop_front();
      return o;
    };
    r.paste = [this](std::string_view, std::string_view text) -> DaemonResult<bool> {
      asked.push_back("paste " + std::string(text));
      // With no scripted result, a paste succeeds and is echoed back.
      return paste.value_or(DaemonResult<bool>(true));
    };
    return r;
  }
};

// A terminal at pid 10 that is in front, or (focusable = false) no terminal at all.
struct Terminal {
  FakeDesk desk;
  Guarded<monitor::ProcIndex> index;
  // Process 10 is a terminal program with window 1 when focusable. Otherwise it is the agent
  // itself with no windows, which the typing road cannot focus. Window 1 is set in front either
  // way.
  explicit Terminal(bool focusable = true, std::string_view id = kId) {
    monitor::ProcIndex built;
    built.pid_by_path[monitor::normalize_path(id)] = 10;
    index.replace(built);
    // Without a terminal, the agent runs on its own: a terminal program without a window is one that
    // cannot be focused.
    desk.add(10, std::nullopt, focusable ? "mintty.exe" : "claude.exe");
    if (focusable) desk.windows[10] = {{window(1), "mintty"}};
    desk.front = window(1);
  }
  // The last member is left empty; tests that need a check on what the terminal waits for set
  // terminal_wait on the returned road.
  TypingRoad road() { return TypingRoad{desk, index, {}}; }
};

TEST(PendingQuestion, DepthFirstAndTheFirstMatchingRowDecides) {
  // The child /a/sub sits only in the parent's children list, so finding it means the search goes
  // into children.
  monitor::Session parent = row("/a");
  parent.children.push_back(row("/a/sub", question({"x"})));
  const std::vector<monitor::Session> rows = {parent, row("/b"), row("/b", question({"y"}))};
  EXPECT_EQ(find_pending_question(rows, "/a/sub")->options, std::vector<std::string>{"x"});
  // Only the first row with a matching id is looked at; the later /b with a question is never
  // reached.
  EXPECT_FALSE(find_pending_question(rows, "/b")) << "the first row named /b has none";
  EXPECT_FALSE(find_pending_question(rows, "/c"));
  // The row is returned by pointer into the given vector, not as a copy.
  EXPECT_EQ(find_session_row(rows, "/a/sub"), &rows[0].children[0]);
}

// The option as the page shows it for a question of `text`.
ShownOption shown(std::uint32_t index, std::string label, std::string text = "Which?") {
  return ShownOption{std::move(text), index, std::move(label)};
}

TEST(AnswerQuestion, TheQuestionIsCheckedFirst) {
  struct Case {
    std::optional<monitor::Question> q;
    ShownOption picked;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, shown(0, "a"), "this session has no question waiting to be answered"},
      {question({}), shown(0, "a"), "this question has no options to choose from"},
      {question({"a", "b", "c"}), shown(3, "d"), "option 4 is out of range: this question has 3 option(s)"},
      {question({"a"}), shown(4294967295u, "z"), "option 4294967296 is out of range: this question has 1 option(s)"},
  };
  for (const Case& c : cases) {
    Guarded<monitor::UiState> state;
    show(state, kId, c.q);
    ScriptedDaemon daemon;
    Terminal terminal;
    const Status answered = answer_question(kId, c.picked, state, daemon.roads(), terminal.road());
    EXPECT_EQ(answered.message(), c.message);
    EXPECT_TRUE(daemon.asked.empty());
    // A refused answer touches neither the daemon nor the desk.
    EXPECT_TRUE(terminal.desk.log.empty());
  }
}

// The page kept showing an earlier question (a field had the focus, or the list had not been rebuilt
// yet) while the session moved on: the click names what the user saw, and only that may be sent.
TEST(AnswerQuestion, AQuestionThatChangedUnderTheClickSendsNothing) {
  monitor::Question now = question({"Delete the branch", "Keep it"});
  now.question = "Delete the branch?";
  struct Case {
    const char* what;
    ShownOption picked;
  };
  const Case cases[] = {
      {"another question with another option at that place", shown(1, "No", "Which?")},
      {"the same text, another option at that place", shown(0, "Keep it", "Delete the branch?")},
      {"the same option under another question", shown(0, "Delete the branch", "Which?")},
      {"an option the question no longer has", shown(2, "Maybe", "Which?")},
  };
  for (const Case& c : cases) {
    for (const bool daemon_runs : {true, false}) {
      Guarded<monitor::UiState> state;
      show(state, kId, now);
      ScriptedDaemon daemon;
      daemon.runs = daemon_runs;
      Terminal terminal;
      const Status answered = answer_question(kId, c.picked, state, daemon.roads(), terminal.road());
      EXPECT_EQ(answered.message(), "the question has changed: look at it again") << c.what;
      EXPECT_TRUE(daemon.asked.empty()) << c.what;
      EXPECT_TRUE(terminal.desk.log.empty()) << c.what;
    }
  }
  // What the user saw is what goes.
  const Transcript transcript(now);
  Guarded<monitor::UiState> state;
  show(state, transcript.id, now);
  ScriptedDaemon daemon;
  Terminal terminal(true, transcript.id);
  // Text, index and label all match the question now shown, so the daemon is sent the label as its
  // reply.
  ASSERT_TRUE(answer_question(transcript.id, shown(1, "Keep it", "Delete the branch?"), state, daemon.roads(),
                              terminal.road()));
  EXPECT_EQ(daemon.asked, Log{"reply Keep it"});
}

// Option labels are the agent's text: as keys they would act on the terminal. They pass the checks of a
// typed line, on the daemon's road and the typing road alike.
TEST(AnswerQuestion, ALabelHoldingControlCharactersIsNeverSent) {
  // Each label is checked as a typed line would be, after trimming, before either road is used.
  const std::string refused = "this answer cannot be sent: text may not contain line breaks or control characters";
  struct Case {
    std::string label;
    std::string message;  // empty: sent, trimmed as a typed line is
  };
  const Case cases[] = {
      {"Yes\x1b[2J", refused},
      {"Yes\nrm -rf ~", refused},
      {std::string("Yes\0No", 6), refused},
      {"Yes\x1b[201~\r", refused},
      {"Yes\xc2\x9b" "2J", refused},
      {"Yes\tplease", refused},
      {"  ", "this answer cannot be sent: nothing to send"},
      {" Yes\n", ""},
  };
  for (const Case& c : cases) {
    for (const bool daemon_runs : {true, false}) {
      const Transcript transcript(question({"a", c.label}));
      Guarded<monitor::UiState> state;
      show(state, transcript.id, question({"a", c.label}));
      ScriptedDaemon daemon;
      daemon.runs = daemon_runs;
      Terminal terminal(true, transcript.id);
      const Status answered =
          answer_question(transcript.id, shown(1, c.label), state, daemon.roads(), terminal.road());
      EXPECT_EQ(answered.ok(), c.message.empty()) << c.label;
      if (!c.message.empty()) {
        EXPECT_EQ(answered.message(), c.message) << c.label;
        EXPECT_TRUE(daemon.asked.empty()) << c.label;
        EXPECT_TRUE(terminal.desk.log.empty()) << c.label;
      } else if (daemon_runs) {
        // The daemon gets the trimmed label, not the label as the question wrote it.
        EXPECT_EQ(daemon.asked, Log{"reply Yes"}) << c.label;
      }
    }
  }
}

TEST(AnswerQuestion, DaemonFirstTypingOnlyWhenNothingWasDelivered) {
  struct Case {
    const char* what;
    bool daemon_runs;
    std::deque<DaemonOutcome> replies;
    bool focusable;
    std::string message;  // empty: answered
    Log asked;
    Log typed;
  };
  // The keys for option 1: modifiers released, one Down press and release, a 60 ms wait, Enter
  // press and release, release again, then end typing. Index n means n Down presses before Enter.
  const Log keys = {"release", "down down", "down up", "sleep 60", "enter down", "enter up", "release", "end typing"};
  const Case cases[] = {
      {"the daemon took it: no key", true, {DaemonOutcome::done()}, true, "", {"reply b"}, {}},
      {"the daemon may have it: nothing typed", true, {DaemonOutcome::final_failure("pipe broke")}, true, "pipe broke",
       {"reply b"}, {}},
      {"not the daemon's session: keys", false, {}, true, "", {}, keys},
      {"not the daemon's session, no terminal: the typing message alone", false, {}, false, kNoWindow, {},
       {"release", "release", "end typing"}},
      {"the daemon's session is never typed into", true, {DaemonOutcome::typing_may_follow("no daemon")}, true,
       "the Claude Code daemon could not take this: no daemon. Typing it into a terminal did not work either: " +
           kNoWindow,
       {"reply b"}, {"release", "release", "end typing"}},
  };
  for (const Case& c : cases) {
    const Transcript transcript(question({"a", "b"}));
    Guarded<monitor::UiState> state;
    show(state, transcript.id, question({"a", "b"}));
    ScriptedDaemon daemon;
    daemon.runs = c.daemon_runs;
    daemon.replies = c.replies;
    Terminal terminal(c.focusable, transcript.id);
    const Status answered = answer_question(transcript.id, shown(1, "b"), state, daemon.roads(), terminal.road());
    EXPECT_EQ(answered.ok(), c.message.empty()) << c.what;
    if (!answered) {
      EXPECT_EQ(answered.message(), c.message) << c.what;
    }
    EXPECT_EQ(daemon.asked, c.asked) << c.what;
    EXPECT_EQ(terminal.desk.log, c.typed) << c.what;
  }
}

TEST(SendText, TheTextIsCheckedAfterTrimming) {
  // 300 two-byte characters: 600 bytes, but 300 characters, under the limit of 500.
  const std::string three_hundred_two_byte = [] {
    std::string t;
    for (int i = 0; i < 300; ++i) t += "\xc3\xa9";
    return t;
  }();
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"\nhello\r\n", ""},
      {"   ", "nothing to send"},
      {"", "nothing to send"},
      {"one\ntwo", "text may not contain line breaks or control characters"},
      {"tab\there", "text may not contain line breaks or control characters"},
      {"del\x7f", "text may not contain line breaks or control characters"},
      {"c1 \xc2\x85 x", "text may not contain line breaks or control characters"},
      {std::string(500, 'a'), ""},
      {std::string(501, 'a'), "text is too long: 501 characters, the limit is 500"},
      {three_hundred_two_byte, ""},
  };
  for (const Case& c : cases) {
    const auto checked = checked_text(c.text);
    EXPECT_EQ(checked.ok(), c.message.empty()) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.message(), c.message) << c.text;
    }
  }
  EXPECT_EQ(*checked_text("\nhello\r\n"), "hello");
}

TEST(SendText, TheDaemonRoadByTempo) {
  // Returned when a paste is not echoed back. The text is not sent again, since it may already
  // have arrived.
  const std::string not_echoed =
      "This prompt could not be confirmed: the session did not echo it back in time. It may still have been "
      "delivered, so it was not sent again. Check the session before retrying.";
  struct Case {
    const char* what;
    bool daemon_runs;
    std::optional<Tempo> tempo;
    std::optional<DaemonResult<bool>> paste;
    std::deque<DaemonOutcome> replies;
    bool focusable;
    std::string message;
    Log asked;
    bool typed;
  };
  // A paste result: true means echoed back, false means not echoed, or a failure that may or may
  // not let a reply follow.
  const DaemonResult<bool> echoed(true);
  const DaemonResult<bool> silent(false);
  const DaemonResult<bool> paste_down(ipc::DaemonFailure{FailureKind::TypingMayFollow, "no socket"});
  const DaemonResult<bool> paste_broke(ipc::DaemonFailure{FailureKind::Final, "socket broke"});
  const Case cases[] = {
      {"idle and echoed: nothing else", true, Tempo::Idle, echoed, {}, true, "", {"paste hi"}, false},
      {"active and not echoed: never sent again", true, Tempo::Active, silent, {}, true, not_echoed, {"paste hi"},
       false},
      {"a paste that may have landed", true, Tempo::Idle, paste_broke, {}, true, "socket broke", {"paste hi"}, false},
      {"a paste that could not start: the reply takes it", true, Tempo::Idle, paste_down, {DaemonOutcome::done()}, true,
       "", {"paste hi", "reply hi"}, false},
      {"both roads down, no terminal", true, Tempo::Idle, paste_down,
       {DaemonOutcome::typing_may_follow("no pipe")}, false,
       "the Claude Code daemon could not take this: no socket, then no pipe. Typing it into a terminal did not work "
       "either: " + kNoWindow,
       {"paste hi", "reply hi"}, false},
      {"blocked: the reply", true, Tempo::Blocked, std::nullopt, {DaemonOutcome::done()}, true, "", {"reply hi"}, false},
      {"unknown tempo, a final reply", true, std::nullopt, std::nullopt, {DaemonOutcome::final_failure("EAUTH")}, true,
       "EAUTH", {"reply hi"}, false},
      {"not the daemon's: typed", false, std::nullopt, std::nullopt, {}, true, "", {}, true},
  };
  for (const Case& c : cases) {
    ScriptedDaemon daemon;
    daemon.runs = c.daemon_runs;
    daemon.tempo = c.tempo;
    daemon.paste = c.paste;
    daemon.replies = c.replies;
    Terminal terminal(c.focusable);
    // The text is trimmed to "hi" before either road, as the asked log shows.
    const Status sent = send_text(kId, "  hi\n", daemon.roads(), terminal.road());
    EXPECT_EQ(sent.ok(), c.message.empty()) << c.what;
    if (!sent) {
      EXPECT_EQ(sent.message(), c.message) << c.what;
    }
    EXPECT_EQ(daemon.asked, c.asked) << c.what;
    const bool typed = std::find(terminal.desk.log.begin(), terminal.desk.log.end(), "char h") != terminal.desk.log.end();
    EXPECT_EQ(typed, c.typed) << c.what;
  }
}

TEST(SendText, TypedTextEndsWithEnterAndModifiersLetGoAround) {
  ScriptedDaemon daemon;
  daemon.runs = false;
  Terminal terminal;
  ASSERT_TRUE(send_text(kId, "ok", daemon.roads(), terminal.road()));
  EXPECT_EQ(terminal.desk.log,
            (Log{"release", "char o", "sleep 12", "char k", "sleep 12", "sleep 250", "enter down", "enter up",
                 "release", "end typing"}));
}

// The snapshot is up to a tick old: the question may have been answered since, in the terminal or through
// the daemon, or another asked. The session's own files, read just before a road acts, decide: a reply to
// a job no longer blocked on its question would become a new prompt, and Down and Enter at the agent's
// prompt would send whatever the user had half typed there.
TEST(AnswerQuestion, AQuestionNoLongerOpenInTheSessionsOwnFilesSendsNothing) {
  const monitor::Question pets = [] {
    monitor::Question q = question({"Cat", "Dog"});
    q.question = "Which pet?";
    return q;
  }();
  monitor::Question other = pets;
  other.question = "Which colour?";
  // The message for a question that is no longer open; the tests compare against the constant
  // itself.
  const std::string changed(kQuestionChanged);
  struct Case {
    const char* what;
    // Entries are written in the given order, so "answer" closes whichever question was asked
    // before it.
    std::vector<std::string> transcript;  // "ask", "ask other", "answer", in order; none: no file
    bool daemon_runs;
    std::optional<Tempo> tempo;
    std::string message;  // empty: answered
  };
  const Case cases[] = {
      {"answered in the terminal, typing", {"ask", "answer"}, false, std::nullopt, changed},
      {"answered through the daemon", {"ask", "answer"}, true, Tempo::Blocked, changed},
      {"answered, and another question asked since", {"ask", "answer", "ask other"}, false, std::nullopt, changed},
      {"the same question asked again: still the one shown", {"ask", "answer", "ask"}, false, std::nullopt, ""},
      {"no transcript to read", {}, false, std::nullopt, changed},
      {"the job is at work again, its transcript not yet written", {"ask"}, true, Tempo::Active, changed},
      {"the job is at its prompt again", {"ask"}, true, Tempo::Idle, changed},
      {"the daemon does not say", {"ask"}, true, std::nullopt, std::string(kQuestionUnconfirmed)},
      {"open and blocked on it: the daemon takes it", {"ask"}, true, Tempo::Blocked, ""},
      {"open: typed", {"ask"}, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Transcript transcript(std::nullopt);
    for (const std::string& step : c.transcript) {
      if (step == "answer") {
        transcript.answer("Dog");
      } else {
        transcript.ask(step == "ask" ? pets : other);
      }
    }
    Guarded<monitor::UiState> state;
    show(state, transcript.id, pets);
    ScriptedDaemon daemon;
    daemon.runs = c.daemon_runs;
    daemon.tempo = c.tempo;
    Terminal terminal(true, transcript.id);
    const Status answered = answer_question(transcript.id, shown(0, "Cat", "Which pet?"), state, daemon.roads(),
                                            terminal.road());
    EXPECT_EQ(answered.ok(), c.message.empty()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(answered.message(), c.message) << c.what;
      EXPECT_TRUE(daemon.asked.empty()) << c.what;
      // A refused answer must not reach Enter on the typing road, whatever else reached the desk.
      const bool keyed = std::find(terminal.desk.log.begin(), terminal.desk.log.end(), "enter down") !=
                         terminal.desk.log.end();
      EXPECT_FALSE(keyed) << c.what;
    } else {
      // Accepted on the daemon's road, the daemon gets the label. On the typing road it gets
      // nothing.
      EXPECT_EQ(daemon.asked, c.daemon_runs ? Log{"reply Cat"} : Log{}) << c.what;
    }
  }
}

// The question is read again once the terminal is in front, just before the first key: an answer given in
// the terminal while it was being brought there leaves nothing for these keys to answer.
TEST(AnswerQuestion, AQuestionAnsweredWhileTheTerminalCameToTheFrontGetsNoKey) {
  Transcript transcript(question({"a", "b"}));
  Guarded<monitor::UiState> state;
  show(state, transcript.id, question({"a", "b"}));
  ScriptedDaemon daemon;
  daemon.runs = false;
  Terminal terminal(true, transcript.id);
  TypingRoad road = terminal.road();
  // Called once the terminal is in front. It sees the transcript as it is then, and an empty
  // string lets typing go on.
  road.terminal_wait = [&](std::string_view, bool question_open) {
    EXPECT_FALSE(question_open) << "the check sees the transcript as it is now";
    return std::string();
  };
  // The window is not in front yet: it is brought there, and the answer lands meanwhile.
  terminal.desk.front = window(2);
  terminal.desk.on_set_foreground = [&] { transcript.answer("b"); };
  const Status answered = answer_question(transcript.id, shown(1, "b"), state, daemon.roads(), road);
  EXPECT_EQ(answered.message(), kQuestionChanged);
  // The question is read again after focusing, so no Enter is pressed.
  EXPECT_EQ(std::count(terminal.desk.log.begin(), terminal.desk.log.end(), "enter down"), 0);
}

// Claude Code's registry says what the session waits on in its terminal; anything but its own prompt (or,
// for an answer, its open question's dialog) takes the keys as its answer: Down and Enter would approve a
// tool or pick from a menu, and a typed line would be lost in it. Nothing is pressed, once the terminal is
// in front, and the page is told what the session waits for.
TEST(TypingRoad, NoKeyReachesATerminalWaitingOnAnythingButItsPrompt) {
  struct Case {
    const char* registry;  // the process's registry file; empty: none
    bool question_open;
    std::string waits;  // empty: typed
  };
  // Only "waiting" entries for process 10 block keys. With an open question "input needed" counts
  // as the prompt, but without one it blocks. A waiting entry that names nothing is reported as an
  // answer it does not name.
  const Case cases[] = {
      {R"({"pid":10,"sessionId":"s","status":"waiting","waitingFor":"permission prompt"})", false, "permission prompt"},
      {R"({"pid":10,"sessionId":"s","status":"waiting","waitingFor":"dialog open"})", true, "dialog open"},
      {R"({"pid":10,"sessionId":"s","status":"waiting","waitingFor":"input needed"})", true, ""},
      {R"({"pid":10,"sessionId":"s","status":"waiting","waitingFor":"input needed"})", false, "input needed"},
      {R"({"pid":10,"sessionId":"s","status":"waiting"})", true, "an answer it does not name"},
      {R"({"pid":10,"sessionId":"s","status":"idle"})", false, ""},
      {R"({"pid":10,"sessionId":"s","status":"busy","waitingFor":"permission prompt"})", false, ""},
      {R"({"pid":11,"sessionId":"s","status":"waiting","waitingFor":"permission prompt"})", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    kavel::testing::TempFolder profile;
    // An empty registry string means no file is written.
    if (*c.registry != 0) profile.write(".claude/sessions/10.json", c.registry);
    for (const bool answering : {true, false}) {
      // Answering needs an open question in the transcript, so with none only the send is tried.
      if (answering && !c.question_open) continue;  // the snapshot's question goes with an open one
      Transcript transcript(c.question_open ? std::optional(question({"a", "b"})) : std::nullopt);
      Guarded<monitor::UiState> state;
      show(state, transcript.id, question({"a", "b"}));
      ScriptedDaemon daemon;
      daemon.runs = false;
      Terminal terminal(true, transcript.id);
      TypingRoad road = terminal.road();
      // The wait check reads the registry from this profile folder, for the process the index
      // gives for the row.
      road.terminal_wait = registry_wait_check(profile.path(), terminal.index);
      const Status done = answering ? answer_question(transcript.id, shown(1, "b"), state, daemon.roads(), road)
                                    : send_text(transcript.id, "go on", daemon.roads(), road);
      const std::string what = std::string(c.registry) + (answering ? " answering" : " sending");
      if (c.waits.empty()) {
        EXPECT_TRUE(done) << what << ": " << done.message();
        continue;
      }
      // The page is told what the session waits for, by a message built from the registry's text.
      EXPECT_EQ(done.message(), waits_in_terminal_message(c.waits)) << what;
      EXPECT_NE(done.message().find(c.waits), std::string::npos) << what;
      // A refused road still releases modifiers and ends typing, but presses no key.
      EXPECT_EQ(terminal.desk.log, (Log{"release", "release", "end typing"})) << what;
    }
  }
}

TEST(SessionActions, OneClaimPerSessionUntilItIsLetGo) {
  SessionActions actions;
  // A claim holds the session until reset; claims are per id.
  auto first = actions.claim("/a");
  ASSERT_TRUE(first);
  const auto second = actions.claim("/a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "another action for this session is still running");
  EXPECT_TRUE(actions.claim("/b"));
  // Resetting the held claim lets the same session be claimed again.
  first->reset();
  EXPECT_TRUE(actions.claim("/a"));
}

TEST(SessionActions, OnlyRowsOfTheSnapshotAct) {
  Guarded<monitor::UiState> state;
  monitor::UiState s;
  monitor::Session parent = row("/a");
  parent.children.push_back(row("/a/sub"));
  s.sessions = {parent};
  state.replace(s);
  EXPECT_TRUE(check_snapshot_row(state, "/a"));
  EXPECT_TRUE(check_snapshot_row(state, "/a/sub"));
  // Ids must match exactly: case, a trailing slash, an empty id and paths outside the snapshot are
  // all refused.
  for (const char* other : {"/A", "", "/a/", "/etc/passwd"}) {
    EXPECT_EQ(check_snapshot_row(state, other).message(), "this session is not in the notch's list any more") << other;
  }
}

}  // namespace
}  // namespace kavel::control
