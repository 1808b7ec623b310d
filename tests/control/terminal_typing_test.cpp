/*
 * These tests cover the terminal-typing layer. Each runs against a fake desk that records every
 * platform call in a log instead of touching real windows. find_terminal_window walks up from the
 * agent's process to a window, refusing editors, daemons and terminals shared with another
 * session. bring_to_front requests the front, retries once after an Alt tap, then waits within a
 * bound. The keystroke functions type only while the window stays in front and report how far they
 * got. type_into_session_terminal joins these through the process index under one desktop-wide
 * typing turn, so a second action waits or gives up rather than interleave keys.
 */
#include "control/terminal_typing.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "control/fake_desk.h"
#include "monitor/path_keys.h"

namespace kavel::control {
namespace {

using platform::NativeWindow;
using platform::ProcessId;
using testing::FakeDesk;
using testing::window;
using Log = std::vector<std::string>;

// Expected when the walk meets an editor. The message prints the executable lowercased ("Code.exe"
// in the case becomes "code.exe") next to the window's class.
const std::string kEditorRefusal =
    "this session's window belongs to code.exe (window class \"chrome_widgetwin_1\"), which is not a terminal this "
    "app can identify; it may be an editor hosting the agent in an integrated terminal. Refusing to type into an "
    "unknown window - switch to that terminal and type there instead";

// Each case builds a process chain from the agent, pid 10, upwards and states which window the
// walk picks, or the exact refusal it returns.
TEST(TerminalWindow, WhichAncestorAndWhichWindow) {
  struct Case {
    const char* what;
    std::function<void(FakeDesk&)> setup;
    std::optional<std::uintptr_t> chosen;
    std::string message;
  };
  const Case cases[] = {
      {"a terminal class under an executable nobody lists",
       [](FakeDesk& d) {
         d.add(10, 9, "claude.exe");
         d.add(9, std::nullopt, "someshell.exe");
         d.windows[9] = {{window(1), "other"}, {window(2), "consolewindowclass"}};
       },
       2, ""},
      {"conhost by its executable: its first window, whatever the class",
       [](FakeDesk& d) {
         d.add(10, 9, "claude.exe");
         d.add(9, std::nullopt, "conhost.exe");
         d.windows[9] = {{window(5), "pseudoconsolewindow"}, {window(6), "ime"}};
       },
       5, ""},
      {"an executable compared without case and without its .exe",
       [](FakeDesk& d) {
         d.add(10, 9, "claude");
         d.add(9, std::nullopt, "WindowsTerminal");
         d.windows[9] = {{window(7), "anything"}};
       },
       7, ""},
      {"an editor is refused with its executable and class, and the walk stops there",
       [](FakeDesk& d) {
         d.add(10, 9, "claude.exe");
         d.add(9, 8, "Code.exe");
         d.add(8, std::nullopt, "wt.exe");
         d.windows[9] = {{window(3), "chrome_widgetwin_1"}};
         d.windows[8] = {{window(4), "cascadia_hosting_window_class"}};
       },
       std::nullopt, kEditorRefusal},
      {"a window of a process missing from the listing",
       [](FakeDesk& d) { d.windows[10] = {{window(3), "frame"}}; }, std::nullopt,
       "this session's window belongs to an unknown process (window class \"frame\"), which is not a terminal this "
       "app can identify; it may be an editor hosting the agent in an integrated terminal. Refusing to type into an "
       "unknown window - switch to that terminal and type there instead"},
      {"the agent's process gone, no windows", [](FakeDesk&) {}, std::nullopt, "session has no terminal window"},
      {"the top of the chain reached without a window",
       [](FakeDesk& d) {
         // Process 9 has no parent and no window, so the walk runs out at the top of the chain.
         d.add(10, 9, "claude.exe");
         d.add(9, std::nullopt, "init");
       },
       std::nullopt, "session has no terminal window"},
      {"Claude Code's daemon ends the walk before the terminal that started it",
       [](FakeDesk& d) {
         d.add(10, 9, "claude", {"claude", "--session-id", "x"});
         d.add(9, 8, "claude.exe", {"/x/claude.exe", "bg-pty-host", "--sock", "s"});
         d.add(8, 7, "claude.exe", {"/x/claude.exe", "daemon", "run"});
         d.add(7, std::nullopt, "wt.exe");
         d.windows[7] = {{window(4), "cascadia_hosting_window_class"}};
       },
       std::nullopt, "session has no terminal window"},
  };
  // A fresh desk per case keeps windows and processes from leaking between cases. The agent is
  // always pid 10.
  for (const Case& c : cases) {
    FakeDesk desk;
    c.setup(desk);
    const auto chosen = find_terminal_window(desk, 10);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.what << ": " << chosen.message();
      EXPECT_EQ(chosen->value, *c.chosen) << c.what;
    } else {
      ASSERT_FALSE(chosen) << c.what;
      EXPECT_EQ(chosen.message(), c.message) << c.what;
    }
  }
}

// Builds the refusal text for a terminal program that also hosts another session's tab, with the
// program's executable spliced in.
std::string shared_terminal(const std::string& exe) {
  return "this session's terminal (" + exe +
         ") also holds another tab, pane or window with a session of its own, and nothing here can tell which one "
         "shows this session, so nothing was typed - answer in the terminal itself";
}

// A terminal program serves every tab and pane from one process and one window: the window can be brought
// to the front, the tab in it cannot. What may be typed into depends on what else the program holds.
TEST(TerminalWindow, ATerminalHoldingAnotherSessionsTabIsRefused) {
  // The message doubles as the verdict: empty means window 7 must be chosen.
  struct Case {
    const char* what;
    std::function<void(FakeDesk&)> setup;
    std::string message;  // empty: the terminal's window is chosen
  };
  // 20 is the terminal program with window 7; 10 is the agent. Terminals 0 (none), 4 (the one the terminal
  // program was started from), 5, 6 and 9 (tabs' own). The programs are of those known on every system.
  const auto terminal = [](FakeDesk& d, std::uint64_t own, const char* name) {
    d.add_on(own, 20, 1, name);
    d.add_on(0, 1, std::nullopt, "systemd");
    d.windows[20] = {{window(7), "alacritty"}};
  };
  // Windows Terminal as 20, with one tab: its console host, and its shell under or beside it.
  const auto windows_terminal_tab = [](FakeDesk& d, ProcessId host, ProcessId shell, bool under) {
    if (d.windows.count(20) == 0) {
      d.add(20, std::nullopt, "WindowsTerminal.exe");
      d.windows[20] = {{window(7), "cascadia_hosting_window_class"}};
    }
    d.add(host, 20, "OpenConsole.exe");
    d.add(shell, under ? host : 20, "pwsh.exe");
  };
  const Case cases[] = {
      {"two tabs of one window, each with its agent",
       [&](FakeDesk& d) {
         // Agents 10 and 11 sit on terminals 5 and 6 under the same program, so the program's one
         // window cannot be tied to either session.
         terminal(d, 0, "alacritty");
         d.add_on(5, 10, 20, "claude");
         d.add_on(6, 11, 20, "claude");
       },
       shared_terminal("alacritty")},
      {"the other tab only a shell, the session's tab a shell with the agent under it",
       [&](FakeDesk& d) {
         // The other tab holds no agent, only a shell, yet its terminal 6 still makes the program
         // shared.
         terminal(d, 0, "wezterm-gui");
         d.add_on(5, 12, 20, "bash");
         d.add_on(5, 10, 12, "claude");
         d.add_on(6, 13, 20, "bash");
       },
       shared_terminal("wezterm-gui")},
      {"a tab's shell started by a helper of the program's",
       [&](FakeDesk& d) {
         // Bash on terminal 6 is a grandchild of the program through a helper on terminal 0.
         // Processes found through helpers still count as another tab.
         terminal(d, 0, "Alacritty");
         d.add_on(5, 10, 20, "claude");
         d.add_on(0, 14, 20, "spawner");
         d.add_on(6, 15, 14, "bash");
       },
       shared_terminal("Alacritty")},
      {"helpers of the program's own: no terminal, or the one the program was started from",
       [&](FakeDesk& d) {
         // The program runs on terminal 4. Helpers on terminal 0 or terminal 4, and their
         // children, are not other tabs, so window 7 is chosen.
         terminal(d, 4, "alacritty");
         d.add_on(5, 10, 20, "claude");
         d.add_on(0, 16, 20, "dbus-launch");
         d.add_on(4, 17, 20, "helper");
         d.add_on(4, 18, 17, "helper-child");
       },
       ""},
      {"the session's own tree may hold terminals of its own (a tool run in a pty of its own)",
       [&](FakeDesk& d) {
         // Bash on terminal 9 is a descendant of the agent itself, so it does not count as another
         // tab.
         terminal(d, 0, "wezterm-gui");
         d.add_on(5, 12, 20, "bash");
         d.add_on(5, 10, 12, "claude");
         d.add_on(9, 19, 10, "bash");
       },
       ""},
      {"Windows Terminal, each tab under a console host of its own",
       [&](FakeDesk& d) {
         // Two console hosts, 21 and 23, each with a shell under it; the agent sits under shell
         // 22. The second tab makes the window shared.
         windows_terminal_tab(d, 21, 22, true);
         d.add(10, 22, "claude.exe");
         windows_terminal_tab(d, 23, 24, true);
       },
       shared_terminal("WindowsTerminal.exe")},
      {"Windows Terminal, each tab's shell beside its console host",
       [&](FakeDesk& d) {
         // The same two tabs, with each shell a sibling of its host under pid 20 instead of its
         // child.
         windows_terminal_tab(d, 21, 22, false);
         d.add(10, 22, "claude.exe");
         windows_terminal_tab(d, 23, 24, false);
       },
       shared_terminal("WindowsTerminal.exe")},
      {"Windows Terminal with one tab, and a console host under the agent",
       [&](FakeDesk& d) {
         // Console host 25 is a child of the agent, so it belongs to the session and is not a
         // second tab.
         windows_terminal_tab(d, 21, 22, false);
         d.add(10, 22, "claude.exe");
         d.add(25, 10, "conhost.exe");
       },
       ""},
      {"a console the agent made itself, with the agent's own programs and console host under it",
       [](FakeDesk& d) {
         // The agent, pid 10, owns the console window itself. Its children 27 and 28 are its own,
         // so window 7 is chosen.
         d.add(10, 1, "claude.exe");
         d.windows[10] = {{window(7), "consolewindowclass"}};
         d.add(27, 10, "bash.exe");
         d.add(28, 10, "conhost.exe");
       },
       ""},
      {"a console window whose shell also runs a second program",
       [](FakeDesk& d) {
         // The console shell cmd.exe, pid 20, runs node.exe beside the agent, so the window cannot
         // be tied to the session alone.
         d.add(20, std::nullopt, "cmd.exe");
         d.windows[20] = {{window(7), "consolewindowclass"}};
         d.add(21, 20, "conhost.exe");
         d.add(10, 20, "claude.exe");
         d.add(26, 20, "node.exe");
       },
       shared_terminal("cmd.exe")},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    c.setup(desk);
    const auto chosen = find_terminal_window(desk, 10);
    if (c.message.empty()) {
      ASSERT_TRUE(chosen) << c.what << ": " << chosen.message();
      EXPECT_EQ(chosen->value, 7u) << c.what;
    } else {
      ASSERT_FALSE(chosen) << c.what;
      EXPECT_EQ(chosen.message(), c.message) << c.what;
    }
  }
}

// The session's own terminal with its window out of reach: withdrawn, or naming no process. The walk
// stops there; before, it went on to the terminal the session's was opened from, and typed into its shell.
TEST(TerminalWindow, ATerminalProgramWithoutAWindowEndsTheWalk) {
  FakeDesk desk;
  // The agent runs on terminal 7 inside a nested terminal program, pid 11, which owns no window.
  // The walk stops there with a focus failure instead of reaching the outer window at pid 13.
  desk.add_on(7, 10, 11, "claude");
  desk.add_on(6, 11, 12, "alacritty");
  desk.add_on(6, 12, 13, "bash");
  desk.add_on(0, 13, std::nullopt, "alacritty");
  desk.windows[13] = {{window(3), "alacritty"}};
  const auto chosen = find_terminal_window(desk, 10);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.message(), "could not focus the session terminal");

  // A shell owns no window under Windows Terminal, and the walk goes on past it.
  FakeDesk windows_terminal;
  // A shell like pwsh.exe owning no window is not a terminal program, so here the walk continues
  // up to pid 12 and takes window 4.
  windows_terminal.add(10, 11, "claude.exe");
  windows_terminal.add(11, 12, "pwsh.exe");
  windows_terminal.add(12, std::nullopt, "WindowsTerminal.exe");
  windows_terminal.windows[12] = {{window(4), "cascadia_hosting_window_class"}};
  const auto found = find_terminal_window(windows_terminal, 10);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(found->value, 4u);
}

// A chain of `length` processes, 100 the agent and each the child of the next; only the last owns a window.
FakeDesk chain_with_window_at_the_top(int length) {
  // Example: length 8 gives pids 100 to 107, each the child of the next, with window 9 registered
  // only on pid 107.
  FakeDesk desk;
  for (int i = 0; i < length; ++i) {
    const ProcessId pid = 100 + static_cast<ProcessId>(i);
    // The last process gets no parent, so the walk ends at the top of the chain.
    desk.add(pid, i + 1 < length ? std::optional<ProcessId>(pid + 1) : std::nullopt, "p.exe");
  }
  desk.windows[100 + static_cast<ProcessId>(length) - 1] = {{window(9), "mintty"}};
  return desk;
}

// Eight processes, the agent plus seven ancestors, are walked. With a chain of 9, the window sits
// on pid 108, the eighth ancestor, and is not found.
TEST(TerminalWindow, EightProcessesAtMost) {
  FakeDesk seventh_ancestor = chain_with_window_at_the_top(8);
  const auto found = find_terminal_window(seventh_ancestor, 100);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(found->value, 9u);

  FakeDesk eighth_ancestor = chain_with_window_at_the_top(9);
  const auto missing = find_terminal_window(eighth_ancestor, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "session has no terminal window");
}

// The process has 40 windows and only the 33rd has a terminal class. Finding nothing shows that
// only the first 32 candidates are examined.
TEST(TerminalWindow, CandidatesAreCappedAtThirtyTwo) {
  FakeDesk desk;
  desk.add(10, std::nullopt, "unlisted.exe");
  for (std::uintptr_t i = 1; i <= 40; ++i) desk.windows[10].push_back({window(i), i == 33 ? "mintty" : "x"});
  const auto chosen = find_terminal_window(desk, 10);
  ASSERT_FALSE(chosen) << "the terminal window is the 33rd and never looked at";
}

// foreground_answers feeds the results of successive set_foreground calls, and the failures key 0
// fails the first key event. The log records each request, key event and sleep; "set_foreground 1"
// names window 1.
TEST(Focus, PathsToTheFront) {
  struct Case {
    const char* what;
    std::optional<NativeWindow> front;
    std::deque<bool> answers;
    std::map<int, std::string> failures;
    bool closed = false;
    Log log;
    std::string message;  // empty: focused
  };
  // After an accepted request the code sleeps 250 ms to settle. After a refusal it taps Alt once
  // and asks again. A second refusal fails without the sleep.
  const Case cases[] = {
      {"already in front: no request, no wait", window(1), {}, {}, false, {}, ""},
      {"accepted: the settling wait", window(2), {true}, {}, false, {"set_foreground 1", "sleep 250"}, ""},
      {"refused once: one Alt tap, then accepted", window(2), {false, true}, {}, false,
       {"set_foreground 1", "alt down", "alt up", "set_foreground 1", "sleep 250"}, ""},
      {"refused twice", window(2), {false, false}, {}, false,
       {"set_foreground 1", "alt down", "alt up", "set_foreground 1"}, "could not focus the session terminal"},
      {"the Alt key refused: no key-up follows", window(2), {false}, {{0, "no alt"}}, false, {"set_foreground 1"},
       "no alt"},
      {"closed", window(2), {}, {}, true, {}, "the session terminal window has closed"},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    desk.front = c.front;
    desk.foreground_answers = c.answers;
    desk.failures = c.failures;
    // A window listed in closed makes the call fail at once, with no request and no keys logged.
    if (c.closed) desk.closed.push_back(window(1));
    const auto focused = bring_to_front(desk, window(1), {});
    EXPECT_EQ(desk.log, c.log) << c.what;
    if (c.message.empty()) {
      EXPECT_TRUE(focused) << c.what << ": " << focused.message();
    } else {
      ASSERT_FALSE(focused) << c.what;
      EXPECT_EQ(focused.message(), c.message) << c.what;
    }
  }
}

// The system accepts the request but another window keeps the front.
class StubbornDesk : public platform::TerminalDesk {
 public:
  std::vector<platform::ProcessRecord> processes() override { return {}; }
  std::vector<platform::WindowCandidate> windows_of(platform::ProcessId, std::size_t) override { return {}; }
  bool is_window(NativeWindow) override { return true; }
  std::optional<NativeWindow> foreground_window() override { return window(2); }
  bool set_foreground(NativeWindow) override { return true; }
  Status send_key(platform::TerminalKey, bool) override { return Status::success(); }
  Result<platform::Keystroke> key_into(NativeWindow, platform::TerminalKey) override {
    return platform::Keystroke::not_in_front;
  }
  Result<platform::Keystroke> character_into(NativeWindow, char32_t) override {
    return platform::Keystroke::not_in_front;
  }
  void release_modifiers() override {}
  void end_typing() override {}
  void sleep(std::chrono::milliseconds) override {}
};

// Accepted requests are not trusted: the foreground is checked again after the wait, and finding
// another window fails the call.
TEST(Focus, AcceptedButNotInFrontAfterTheWait) {
  StubbornDesk desk;
  const auto focused = bring_to_front(desk, window(1), {});
  ASSERT_FALSE(focused);
  EXPECT_EQ(focused.message(), "could not focus the session terminal");
}

// A busy window manager brings the window to the front a while after the settling wait: it is waited for,
// within a bound, and no key goes before it is there.
TEST(Focus, AWindowManagerThatAnswersLateIsWaitedFor) {
  // Reports window 2 for checks_before_front checks, then the target. Sleeps are summed rather
  // than taken, so the test runs instantly.
  struct LateDesk final : StubbornDesk {
    int checks_before_front = 0;
    std::chrono::milliseconds slept{0};
    std::optional<NativeWindow> foreground_window() override {
      return checks_before_front-- > 0 ? window(2) : window(1);
    }
    void sleep(std::chrono::milliseconds d) override { slept += d; }
  };
  // Window managers that answer after 3 or 30 late checks are still waited for. One needing 100 is
  // given up on. In every case the total sleep stays within settle plus focus_wait.
  for (const auto& [checks, in_front] : std::vector<std::pair<int, bool>>{{3, true}, {30, true}, {100, false}}) {
    LateDesk desk;
    desk.checks_before_front = checks + 1;  // the first check is before the request
    const auto focused = bring_to_front(desk, window(1), {});
    EXPECT_EQ(focused.ok(), in_front) << checks;
    EXPECT_LE(desk.slept, TypingTimings{}.settle + TypingTimings{}.focus_wait) << checks;
  }
}

TEST(Focus, TheLiveProcessComesFromTheIndexAndDaemonSessionsAreNeverTyped) {
  FakeDesk desk;
  desk.add(10, std::nullopt, "mintty.exe");
  desk.windows[10] = {{window(1), "mintty"}};
  desk.front = window(1);
  // The index maps a normalized transcript path to a live pid. focus_terminal resolves the session
  // through it before any window is looked for.
  Guarded<monitor::ProcIndex> index;
  monitor::ProcIndex built;
  built.pid_by_path[monitor::normalize_path("/p/s.jsonl")] = 10;
  index.replace(built);

  // An unknown path fails with "no live process". With the fourth argument true, a session that
  // does have a window is still refused.
  EXPECT_EQ(focus_terminal(desk, "/p/other.jsonl", index, false).message(), "no live process for this session");
  EXPECT_EQ(focus_terminal(desk, "/p/s.jsonl", index, true).message(), "session has no terminal window");
  const auto focused = focus_terminal(desk, "/p/s.jsonl", index, false);
  ASSERT_TRUE(focused) << focused.message();
  EXPECT_EQ(*focused, window(1));
}

// For index n, n Down presses go out, each a key down and up followed by a 60 ms sleep, then
// Enter. Index 0 is Enter alone.
TEST(Keystrokes, OptionKeys) {
  struct Case {
    std::uint32_t index;
    Log log;
  };
  const Case cases[] = {
      {0, {"enter down", "enter up"}},
      {2, {"down down", "down up", "sleep 60", "down down", "down up", "sleep 60", "enter down", "enter up"}},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    desk.front = window(1);
    EXPECT_TRUE(press_option_keys(desk, window(1), c.index));
    EXPECT_EQ(desk.log, c.log) << c.index;
  }
}

TEST(Keystrokes, StopsAreCountedInTheirMessages) {
  const std::string partial = " (stopped after ";
  struct Case {
    const char* what;
    std::map<int, std::string> failures;
    std::string message;
  };
  // For index 2, three keystrokes are planned: two Downs and Enter. Failure keys count key events,
  // so event 2 is the second Down's key-down (1 of 3 done) and event 5 is Enter's key-up (2 of 3
  // done).
  const Case cases[] = {
      {"second Down refused", {{2, "refused"}},
       "refused (stopped after 1 of 3 keystrokes; no Enter was pressed, and the text may have been partially typed "
       "into the terminal)"},
      {"Enter key-up refused", {{5, "late"}},
       "late (stopped after 2 of 3 keystrokes; no Enter was pressed, and the text may have been partially typed into "
       "the terminal)"},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    desk.front = window(1);
    desk.failures = c.failures;
    const Status s = press_option_keys(desk, window(1), 2);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.message(), c.message) << c.what;
  }

  // Window 2 is in front, so the focus check fails before any key. Index 4 plans 5 keystrokes,
  // four Downs and Enter, and the log stays empty.
  FakeDesk left;
  left.front = window(2);
  const Status s = press_option_keys(left, window(1), 4);
  EXPECT_EQ(s.message(),
            "focus left the session terminal after 0 of 5 keystrokes; nothing further was sent and no Enter was "
            "pressed, but the text may have been partially typed into the terminal and needs clearing by hand");
  EXPECT_TRUE(left.log.empty());
}

TEST(Keystrokes, TextIsTypedByCharacter) {
  FakeDesk desk;
  desk.front = window(1);
  // The expected log holds one char entry per code point, multi-byte ones included, each followed
  // by a 12 ms sleep. A 250 ms pause comes before Enter.
  ASSERT_TRUE(type_unicode_text(desk, window(1), "h\xc3\xa9llo \xf0\x9f\x98\x80"));
  EXPECT_EQ(desk.log, (Log{"char h", "sleep 12", "char \xc3\xa9", "sleep 12", "char l", "sleep 12", "char l",
                           "sleep 12", "char o", "sleep 12", "char  ", "sleep 12", "char \xf0\x9f\x98\x80", "sleep 12",
                           "sleep 250", "enter down", "enter up"}));
}

TEST(Keystrokes, FocusLeavingMidTextStopsTheKeys) {
  FakeDesk desk;
  desk.front = window(1);
  // The callback runs after each character with the running count. Moving the front to window 2
  // after the third makes the next focus check fail.
  desk.after_character = [&](int typed) {
    if (typed == 3) desk.front = window(2);
  };
  // Ten characters plus Enter make 11 planned keystrokes. The stop comes after 3, and the pause
  // following the third character is still logged as the last entry.
  const Status s = type_unicode_text(desk, window(1), "0123456789");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(),
            "focus left the session terminal after 3 of 11 keystrokes; nothing further was sent and no Enter was "
            "pressed, but the text may have been partially typed into the terminal and needs clearing by hand");
  EXPECT_EQ(desk.log.back(), "sleep 12");
  for (const auto& entry : desk.log) EXPECT_EQ(entry.find("enter"), std::string::npos);
}

TEST(Keystrokes, ARefusedFirstCharacter) {
  FakeDesk desk;
  desk.front = window(1);
  // The refusal reuses the system-acceptance message for 0 of 2. keystroke_stop_error wraps it
  // with 0 of 11 keystrokes done, and nothing reaches the log.
  const std::string refused = platform::keystrokes_accepted(0, 2).message();
  desk.failures = {{0, refused}};
  const Status s = type_unicode_text(desk, window(1), "0123456789");
  EXPECT_EQ(s.message(), keystroke_stop_error(refused, 0, 11));
  EXPECT_TRUE(desk.log.empty());
}

// One road's desk in a shared log: its terminal (pid 10, window 1) is in front, and every step it takes is
// noted under its name. With `hold`, its first character waits until `go` is set, noting "waiting" first.
class RoadDesk final : public platform::TerminalDesk {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(std::string entry) {
      std::lock_guard lock(mutex);
      log.push_back(std::move(entry));
    }
  };
  RoadDesk(std::string name, Shared& shared) : name_(std::move(name)), shared_(shared) {}

  // Set once the first character has begun waiting, so the test knows the typing turn is held.
  std::promise<void> waiting;
  // Left unset, the future is invalid and no character ever waits.
  std::shared_future<void> go;

  std::vector<platform::ProcessRecord> processes() override {
    platform::ProcessRecord terminal;
    terminal.pid = 10;
    terminal.name = "mintty.exe";
    return {terminal};
  }
  std::vector<platform::WindowCandidate> windows_of(ProcessId pid, std::size_t) override {
    if (pid != 10) return {};
    return {{window(1), "mintty"}};
  }
  bool is_window(NativeWindow) override { return true; }
  std::optional<NativeWindow> foreground_window() override { return window(1); }
  bool set_foreground(NativeWindow) override { return true; }
  Status send_key(platform::TerminalKey, bool) override { return Status::success(); }
  Result<platform::Keystroke> key_into(NativeWindow, platform::TerminalKey) override {
    note("key");
    return platform::Keystroke::sent;
  }
  Result<platform::Keystroke> character_into(NativeWindow, char32_t c) override {
    // held_ limits the wait to the first character, so later characters type straight through.
    if (go.valid() && !held_) {
      held_ = true;
      note("waiting");
      waiting.set_value();
      go.wait();
    }
    std::string utf8;
    text::append_utf8(utf8, c);
    note("char " + utf8);
    return platform::Keystroke::sent;
  }
  void release_modifiers() override { note("release"); }
  void end_typing() override { note("end typing"); }
  void sleep(std::chrono::milliseconds) override {}

 private:
  void note(const std::string& what) { shared_.add(name_ + " " + what); }
  std::string name_;
  Shared& shared_;
  bool held_ = false;
};

// Two actions for two sessions type at once: the second road waits for the first to give the keyboard
// back, or, when its wait runs out, types nothing and says why.
TEST(TypingTurn, OneRoadAtATimeOnTheWholeDesktop) {
  Guarded<monitor::ProcIndex> index;
  monitor::ProcIndex built;
  built.pid_by_path[monitor::normalize_path("/p/a.jsonl")] = 10;
  built.pid_by_path[monitor::normalize_path("/p/b.jsonl")] = 10;
  index.replace(built);
  RoadDesk::Shared shared;
  // Both transcript paths map to pid 10, so each road finds the same terminal and differs only in
  // its desk, text and timings.
  const auto road = [&](RoadDesk& desk, const char* id, const char* text, const TypingTimings& timings) {
    return type_into_session_terminal(desk, id, index, false, timings, [&](NativeWindow w) {
      return type_unicode_text(desk, w, text, {});
    });
  };

  RoadDesk first("first", shared);
  std::promise<void> let_go;
  first.go = let_go.get_future().share();
  std::future<void> first_waiting = first.waiting.get_future();
  Status first_done = make_error("not run");
  // first_road blocks inside its first character while holding the turn. Waiting on first_waiting
  // ensures the turn is taken before the other roads start.
  std::thread first_road([&] { first_done = road(first, "/p/a.jsonl", "ab", {}); });
  first_waiting.wait();

  RoadDesk impatient("impatient", shared);
  // With a 20 ms turn wait and the turn still held, the impatient road gives up. No impatient
  // entry ever reaches the shared log.
  TypingTimings brief;
  brief.turn_wait = std::chrono::milliseconds(20);
  const Status refused = road(impatient, "/p/b.jsonl", "zz", brief);
  EXPECT_EQ(refused.message(),
            "another action is still typing into a terminal, so nothing was typed; try again once it has finished");

  RoadDesk second("second", shared);
  Status second_done = make_error("not run");
  // The second road may start waiting before or after let_go is set. Either way its entries must
  // all follow "first end typing".
  std::thread second_road([&] { second_done = road(second, "/p/b.jsonl", "cd", {}); });
  let_go.set_value();
  first_road.join();
  second_road.join();
  EXPECT_TRUE(first_done) << first_done.message();
  EXPECT_TRUE(second_done) << second_done.message();
  // The turn spans the whole action, from the first modifier release through Enter to end typing.
  // That is why each road's entries form one unbroken block.
  EXPECT_EQ(shared.log, (Log{"first release", "first waiting", "first char a", "first char b", "first key",
                             "first release", "first end typing", "second release", "second char c", "second char d",
                             "second key", "second release", "second end typing"}));
}

TEST(Keystrokes, WhatTheSystemAcceptedBecomesTheMessage) {
  struct Case {
    std::size_t accepted, planned;
    std::string message;
  };
  // Acceptance of all planned keystrokes succeeds. Zero accepted out of several yields the
  // elevation explanation, and a partial count yields "accepted only n of m".
  const Case cases[] = {
      {1, 1, ""},
      {2, 2, ""},
      {0, 2,
       "Windows refused the keystrokes: the target terminal is probably running elevated (as administrator), which "
       "blocks input from this app unless it is elevated too"},
      {1, 2, "Windows accepted only 1 of 2 keystrokes"},
  };
  for (const Case& c : cases) {
    const Status s = platform::keystrokes_accepted(c.accepted, c.planned);
    EXPECT_EQ(s.ok(), c.message.empty());
    if (!s) {
      EXPECT_EQ(s.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kavel::control
