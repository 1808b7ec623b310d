// The typing road on a desktop as users have it: several real xterms under openbox, on an X server of the
// test's own, with the real Claude Code and Codex in them. Two sends at once, a window clicked mid-line, a
// terminal minimised or moved to another desktop, caps lock and a second layout group, a terminal program
// with two windows: each keystroke lands in the session's own terminal as the character meant, or the
// action stops and says why.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acting_peers/transcript_lines.h"
#include "control/session_actions.h"
#include "control/terminal_typing.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "monitor/refresh.h"
#include "monitor/registry.h"
#include "peers/peer_scenario.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/terminal_keys.h"
#include "platform/top_windows.h"
#include "support/eventually.h"
#include "support/own_desktop.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

// After our own headers: Xlib defines Status, None, True and False as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status
#undef None
#undef True
#undef False
#undef Bool

namespace kavel::control {
namespace {

namespace fs = std::filesystem;
using kavel::testing::PeerScenario;
using platform::NativeWindow;
using platform::ProcessId;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 90s) {
  return kavel::testing::eventually(done, limit);
}

std::string read_text(const fs::path& file) {
  return platform::read_whole_file(file, 4u << 20).value_or(std::string());
}

// What a command printed, without its last line break; nothing when it failed.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string xid(NativeWindow w) { return std::to_string(w.value); }

// The top-level window of a process (with that title, when one is given), once the server lists it.
std::optional<NativeWindow> window_of(ProcessId pid, const std::string& title = "") {
  std::optional<NativeWindow> found;
  eventually(
      [&] {
        for (const platform::TopWindow& w : platform::list_top_windows()) {
          if (w.owner == pid && (title.empty() || w.title == title)) found = w.window;
        }
        return found.has_value();
      },
      30s);
  return found;
}

bool shown(NativeWindow w) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(w.value)),
                                            nullptr);
  const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(a);
  xcb_disconnect(c);
  return viewable;
}

// A child of the test, ended and reaped when it goes.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ProcessId pid() const { return static_cast<ProcessId>(pid_); }

 private:
  pid_t pid_;
};

// The keyboard's lock state and layout group, read and set as a user's keys and layout switcher do.
class Keyboard {
 public:
  Keyboard() : d_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool open() const { return d_ != nullptr; }

  void caps_lock(bool on) {
    XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(d_, 0);
  }
  void group(int index) {
    XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(index));
    XSync(d_, 0);
  }
  bool caps_locked() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }
  int locked_group() {
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    return state.locked_group;
  }

 private:
  Display* d_;
};

class DesktopTyping : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed (scripts/setup)";
    if (const auto missing = testing::OwnDesktop::missing()) GTEST_SKIP() << *missing;
    desktop_.emplace();
    ASSERT_TRUE(desktop_->error().empty()) << desktop_->error();
  }

  std::optional<testing::OwnDesktop> desktop_;
};

// The agents on that desktop; ended before the desktop goes.
class AgentTyping : public DesktopTyping {
 protected:
  // `start_args` as for the harness's start (the folders the sessions will work in).
  void start_peers(std::vector<std::string> start_args = {}) {
    peers_.emplace(std::move(start_args));
    KAVEL_REQUIRE_PEERS(*peers_);
  }

  // Claude Code in an xterm of its own; `args` as for the harness's xterm command.
  nlohmann::json claude(std::vector<std::string> args = {}) {
    auto term = peers_->command("xterm", std::move(args));
    EXPECT_FALSE(term.is_null());
    return term;
  }

  // Claude Code in an xterm opened from a shell in another xterm, which logs whatever reaches that shell.
  struct OpenedFromAnother {
    std::string transcript;
    fs::path outer_log;
    ProcessId xterm = 0;
    NativeWindow own;
  };
  std::optional<OpenedFromAnother> claude_opened_from_another_xterm() {
    const auto term = claude({"--outer"});
    if (term.is_null()) return std::nullopt;
    OpenedFromAnother opened{term["transcript"], term["outerLog"].get<std::string>(), term["xtermPid"].get<ProcessId>(),
                             {}};
    const std::optional<NativeWindow> own = window_of(opened.xterm);
    if (!own) {
      ADD_FAILURE() << "the session's xterm showed no window";
      return std::nullopt;
    }
    opened.own = *own;
    return opened;
  }

  // The process index as the refresh loop publishes it once each of the sessions has its one process. A scan
  // made while Claude Code starts a process of its own in the session's folder finds two there; the loop's
  // next tick no longer does.
  static monitor::ProcIndex scanned_serving(const std::vector<std::string>& transcripts) {
    monitor::ProcIndex index;
    std::string why;
    const bool served = eventually([&] {
      platform::ProcessTable table;
      index = monitor::build_process_lookup(monitor::scan_processes(table));
      for (const std::string& transcript : transcripts) {
        const Result<ProcessId> found = monitor::find_live_process(transcript, index);
        if (!found) {
          why = transcript + ": " + found.message();
          return false;
        }
      }
      return true;
    });
    EXPECT_TRUE(served) << why;
    return index;
  }

  Status send(const std::string& id, const std::string& text, const Guarded<monitor::ProcIndex>& index) {
    const auto desk = platform::system_terminal_desk();
    return send_text(id, text, daemon_roads(ipc::DaemonSite{peers_->home()}), TypingRoad{*desk, index});
  }

  bool idle(const std::string& transcript) {
    const auto registry = monitor::read_session_registry(peers_->home());
    const auto it = registry.find(monitor::registry_session_id(transcript));
    return it != registry.end() && it->second == "idle";
  }

  std::optional<PeerScenario> peers_;
};

// Before, both roads ran at once and fought over the foreground and the keys bound for characters: one
// failed, or one prompt took a character of the other's line, or one was reported sent with a part of it.
TEST_F(AgentTyping, TwoSendsAtOnceEachReachOnlyTheirOwnSession) {
  start_peers({"--folder", "alpha", "--folder", "bravo"});
  const auto alpha = claude({"--cwd", "alpha"});
  const auto bravo = claude({"--cwd", "bravo"});
  ASSERT_FALSE(alpha.is_null() || bravo.is_null());
  const Guarded<monitor::ProcIndex> index(scanned_serving({alpha["transcript"], bravo["transcript"]}));
  // Sixty characters each, none of them in the other's line; the accents are bound to spare keys.
  const std::string alpha_line = "Alpha: abc abc abc abc abc abc abc abc abc abc abc \xc3\xa9\xc3\xa9 abc ab";
  const std::string bravo_line = "Bravo: xyz xyz xyz xyz xyz xyz xyz xyz xyz xyz xyz \xc3\xbc\xc3\xbc xyz xy";
  Status alpha_sent = make_error("not run");
  Status bravo_sent = make_error("not run");
  std::thread alpha_road([&] { alpha_sent = send(alpha["transcript"], alpha_line, index); });
  std::thread bravo_road([&] { bravo_sent = send(bravo["transcript"], bravo_line, index); });
  alpha_road.join();
  bravo_road.join();
  ASSERT_TRUE(alpha_sent) << alpha_sent.message();
  ASSERT_TRUE(bravo_sent) << bravo_sent.message();
  const std::string alpha_transcript = alpha["transcript"];
  const std::string bravo_transcript = bravo["transcript"];
  EXPECT_TRUE(eventually([&] {
    return testing::prompts_reading(alpha_transcript, alpha_line) == 1 &&
           testing::prompts_reading(bravo_transcript, bravo_line) == 1;
  })) << "alpha: " << testing::user_entries_mentioning(alpha_transcript, "Alpha")
      << " entries, bravo: " << testing::user_entries_mentioning(bravo_transcript, "Bravo") << " entries";
}

// Moves the X input focus to the window, as a window manager does first when a window is clicked.
void give_focus(NativeWindow w) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, static_cast<xcb_window_t>(w.value), XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// The window manager moves the keyboard focus to a clicked window first and names it active only after:
// a key sent in between went to the other window, though the check before it passed. Each round takes the
// focus away at another moment of a line of 150 characters: the first with the window manager held still
// (as a busy machine holds it) between the two, the others by activating the other window as a user does.
TEST_F(AgentTyping, AWindowActivatedMidLineGetsNoneOfTheLine) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup)";
  start_peers();
  const auto term = claude();
  ASSERT_FALSE(term.is_null());
  // A bystander terminal: what is typed into it, its own echo writes to its log.
  const fs::path log = peers_->dir() / "bystander.log";
  const Child bystander(testing::spawn_process(
      {"/usr/bin/xterm", "-title", "bystander", "-l", "-lf", log.string(), "-e", "/bin/cat"}, peers_->dir()));
  const std::optional<NativeWindow> other = window_of(bystander.pid(), "bystander");
  ASSERT_TRUE(other) << "the bystander's window never showed";
  const Guarded<monitor::ProcIndex> index(scanned_serving({term["transcript"]}));
  std::string line;
  for (int i = 0; i < 150; ++i) line.push_back(static_cast<char>('a' + i % 25));
  const pid_t manager = desktop_->window_manager();

  std::size_t seen_before = 0;
  for (const auto delay : {700ms, 500ms, 1100ms, 1600ms}) {
    const bool manager_held = seen_before == 0;
    std::atomic<bool> sent_back{false};
    std::thread click([&] {
      std::this_thread::sleep_for(delay);
      if (!manager_held) {
        platform::bring_to_foreground(*other);
        return;
      }
      ::kill(manager, SIGSTOP);
      give_focus(*other);
      eventually([&] { return sent_back.load(); }, 60s);
      ::kill(manager, SIGCONT);
    });
    const Status sent = send(term["transcript"], line, index);
    sent_back = true;
    click.join();
    ASSERT_FALSE(sent) << "the whole line went, though the focus left at " << delay.count() << " ms";
    EXPECT_EQ(sent.message().rfind("focus left the session terminal after ", 0), 0u) << sent.message();
    EXPECT_NE(sent.message().find(" of 151 keystrokes"), std::string::npos) << sent.message();
    // A mark typed into the bystander stands after everything that reached it.
    platform::bring_to_foreground(*other);
    ASSERT_TRUE(eventually([&] { return output_of("xdotool getactivewindow") == xid(*other); }, 30s));
    ASSERT_EQ(std::system("xdotool type 'Z' >/dev/null 2>&1"), 0);
    std::string reached;
    ASSERT_TRUE(eventually([&] {
      reached = read_text(log).substr(seen_before);
      return reached.find('Z') != std::string::npos;
    }, 30s)) << "the mark never reached the bystander";
    seen_before += reached.find('Z') + 1;
    reached.resize(reached.find('Z'));
    EXPECT_EQ(reached.find_first_of(line), std::string::npos)
        << "the bystander got \"" << reached << "\" of the line, the focus taken at " << delay.count() << " ms"
        << (manager_held ? " with the window manager held" : "");
  }
}

// Before, a window manager's unmapping made the walk pass the session's own terminal and type into the
// terminal it was opened from, whose shell would have run the line.
TEST_F(AgentTyping, AMinimisedOrMovedTerminalGetsItsLineAndTheTerminalItCameFromNothing) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup)";
  start_peers();
  const std::optional<OpenedFromAnother> term = claude_opened_from_another_xterm();
  ASSERT_TRUE(term);
  const std::string& transcript = term->transcript;
  const fs::path& outer_log = term->outer_log;
  const std::optional<NativeWindow> own = term->own;
  const Guarded<monitor::ProcIndex> index(scanned_serving({transcript}));

  ASSERT_EQ(std::system(("xdotool windowminimize " + xid(*own) + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return !shown(*own); }, 30s)) << "the window manager did not minimise it";
  const std::string minimised_line = "A line for the minimised terminal";
  const Status sent = send(transcript, minimised_line, index);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(transcript, minimised_line) == 1; }));
  EXPECT_TRUE(shown(*own)) << "typed into, yet not shown";
  EXPECT_EQ(read_text(outer_log).find("minimised"), std::string::npos) << read_text(outer_log);

  ASSERT_TRUE(eventually([&] { return idle(transcript); })) << "the session never came to rest";
  ASSERT_EQ(std::system("xdotool set_num_desktops 2 >/dev/null 2>&1"), 0);
  ASSERT_TRUE(eventually([&] { return output_of("xdotool get_num_desktops") == "2"; }, 30s));
  ASSERT_EQ(std::system(("xdotool set_desktop_for_window " + xid(*own) + " 1 >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return !shown(*own); }, 30s)) << "the window manager did not move it away";
  const std::string moved_line = "A line for the terminal on the other desktop";
  const Status moved_sent = send(transcript, moved_line, index);
  ASSERT_TRUE(moved_sent) << moved_sent.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(transcript, moved_line) == 1; }));
  EXPECT_EQ(output_of("xdotool get_desktop"), "0") << "the user's desktop stays where it was";
  EXPECT_EQ(output_of("xdotool get_desktop_for_window " + xid(*own)), "0") << "the terminal came to it";
  EXPECT_EQ(read_text(outer_log).find("desktop"), std::string::npos) << read_text(outer_log);
}

// Before, a session's terminal whose window the walk could not find was passed like any process, and the
// line was typed into the terminal it was opened from, whose shell would have run it. Its window
// withdrawn (as drop-down terminals withdraw theirs), or naming no process: the action stops there.
TEST_F(AgentTyping, ATerminalWithoutAFindableWindowGetsNothingAndNeitherDoesTheOneItCameFrom) {
  if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/setup)";
  start_peers();
  const std::optional<OpenedFromAnother> term = claude_opened_from_another_xterm();
  ASSERT_TRUE(term);
  const std::string& transcript = term->transcript;
  const fs::path& outer_log = term->outer_log;
  const ProcessId xterm = term->xterm;
  const std::optional<NativeWindow> own = term->own;
  const Guarded<monitor::ProcIndex> index(scanned_serving({transcript}));
  const std::string id = xid(*own);
  struct Case {
    const char* what;
    std::string put_away;
    std::string bring_back;
    std::function<bool()> away;
  };
  const Case cases[] = {
      {"withdrawn", "xdotool windowunmap " + id, "xdotool windowmap " + id, [&] { return !shown(*own); }},
      {"naming no process", "xprop -id " + id + " -remove _NET_WM_PID",
       "xprop -id " + id + " -f _NET_WM_PID 32c -set _NET_WM_PID " + std::to_string(xterm),
       [&] { return !platform::window_owner(*own).has_value(); }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system((c.put_away + " >/dev/null 2>&1").c_str()), 0) << c.what;
    ASSERT_TRUE(eventually(c.away, 30s)) << c.what;
    const std::string line = std::string("A line for the terminal ") + c.what;
    const Status sent = send(transcript, line, index);
    ASSERT_FALSE(sent) << c.what << ": reported sent";
    EXPECT_EQ(sent.message(), "could not focus the session terminal") << c.what;
    ASSERT_EQ(std::system((c.bring_back + " >/dev/null 2>&1").c_str()), 0) << c.what;
    ASSERT_TRUE(eventually([&] { return shown(*own) && platform::window_owner(*own) == xterm; }, 30s)) << c.what;
  }
  // The terminal back as it was takes a line, which shows it could have taken the others.
  const std::string reachable = "A line for the terminal back in place";
  const Status sent = send(transcript, reachable, index);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(transcript, reachable) == 1; }));
  EXPECT_EQ(testing::user_entries_mentioning(transcript, "A line for the terminal"), 1)
      << "only the last line reached the session";
  EXPECT_EQ(read_text(outer_log).find("A line"), std::string::npos) << read_text(outer_log);
}

// Two Claude Code sessions in two tabs of one Xfce Terminal window, the second tab showing. Before, a line
// for the first session went into the window, and so into the tab in front: the second session took it
// as its own prompt. Nothing can pick a tab, so neither gets anything, and the action says why.
TEST_F(AgentTyping, SessionsInTwoTabsOfOneWindowGetNothingAndTheActionSaysWhy) {
  if (!fs::exists("/usr/bin/xfce4-terminal")) GTEST_SKIP() << "xfce4-terminal is not installed (scripts/setup)";
  start_peers({"--folder", "alpha", "--folder", "bravo"});
  const auto window = peers_->command("tabs", {"--cwd", "alpha", "--cwd", "bravo"});
  ASSERT_FALSE(window.is_null());
  const std::string alpha = window["sessions"][0]["transcript"];
  const std::string bravo = window["sessions"][1]["transcript"];
  const Guarded<monitor::ProcIndex> index(scanned_serving({alpha, bravo}));
  const std::string refused_line = "A line for one tab of two";
  for (const std::string& id : {alpha, bravo}) {
    const Status sent = send(id, refused_line, index);
    ASSERT_FALSE(sent) << "reported sent";
    EXPECT_EQ(sent.message(),
              "this session's terminal (xfce4-terminal) also holds another tab, pane or window with a session of its "
              "own, and nothing here can tell which one shows this session, so nothing was typed - answer in the "
              "terminal itself");
  }

  // With the second tab closed, as its session ends, the window holds the first session alone and takes
  // its line: the first session was there to take the others.
  const ProcessId terminal = window["terminalPid"].get<ProcessId>();
  ::kill(static_cast<pid_t>(window["sessions"][1]["pid"].get<ProcessId>()), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    int tabs = 0;
    for (const platform::ProcessRecord& p : platform::list_processes({})) tabs += p.parent == terminal ? 1 : 0;
    return tabs == 1;
  })) << "the second tab never closed";
  const std::string line = "A line for the tab left";
  const Status sent = send(alpha, line, index);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(alpha, line) == 1; }));
  EXPECT_EQ(testing::user_entries_mentioning(alpha, refused_line), 0);
  EXPECT_EQ(testing::user_entries_mentioning(bravo, refused_line), 0);
}

// Before, a character's key came from the first layout group's first two levels whatever the lock state
// and group: caps lock swapped every letter's case, and a locked second group typed its own letters.
TEST_F(AgentTyping, CapsLockAndASecondLayoutGroupChangeNothingTyped) {
  if (!fs::exists("/usr/bin/setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed (scripts/setup)";
  start_peers();
  const auto term = claude();
  ASSERT_FALSE(term.is_null());
  const std::string transcript = term["transcript"];
  const Guarded<monitor::ProcIndex> index(scanned_serving({transcript}));
  Keyboard keyboard;
  ASSERT_TRUE(keyboard.open());

  keyboard.caps_lock(true);
  ASSERT_TRUE(keyboard.caps_locked());
  const std::string capital_line = "Hello World abc XYZ, s'il te pla\xc3\xaet, Gr\xc3\xb6\xc3\x9f" "e 5\xe2\x82\xac";
  const Status sent = send(transcript, capital_line, index);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(transcript, capital_line) == 1; }))
      << testing::user_entries_mentioning(transcript, "orld") << " entries mention the line";
  EXPECT_TRUE(keyboard.caps_locked()) << "caps lock was left as the user had it";

  ASSERT_TRUE(eventually([&] { return idle(transcript); })) << "the session never came to rest";
  keyboard.caps_lock(false);
  ASSERT_EQ(std::system("setxkbmap -layout us,ru >/dev/null 2>&1"), 0);
  keyboard.group(1);
  ASSERT_EQ(keyboard.locked_group(), 1);
  const std::string group_line = "hello group, \xc3\xa7" "a va? 42";
  const Status grouped = send(transcript, group_line, index);
  ASSERT_TRUE(grouped) << grouped.message();
  EXPECT_TRUE(eventually([&] { return testing::prompts_reading(transcript, group_line) == 1; }))
      << testing::user_entries_mentioning(transcript, "42") << " entries mention the line";
  EXPECT_EQ(keyboard.locked_group(), 1) << "the second group stays locked";
  EXPECT_FALSE(keyboard.caps_locked());
}

// gnome-terminal-server, konsole, kitty and their like serve many windows from one process. Holding one
// session only, the program is typed into through its topmost window, the one the user last had in
// front (before, the bottom one was taken). With a shell of each window's own, it holds two sessions,
// and which window shows which no window call tells: as with two tabs, nothing is typed.
TEST_F(DesktopTyping, ATerminalServingTwoWindowsIsTypedIntoThroughItsTopmost) {
  testing::TempFolder folder;
  const fs::path program = folder.path() / "kitty";
  fs::copy_file(KAVEL_WINDOWS_STAND_IN, program);
  const Child terminal(testing::spawn_process({program.string(), "windows", "2", "stand-in"}, folder.path()));
  const std::optional<NativeWindow> first = window_of(terminal.pid(), "stand-in-1");
  const std::optional<NativeWindow> second = window_of(terminal.pid(), "stand-in-2");
  ASSERT_TRUE(first && second) << "the stand-in's windows never showed";
  const auto desk = platform::system_terminal_desk();
  for (const NativeWindow target : {*first, *second, *first}) {
    platform::bring_to_foreground(target);
    Result<NativeWindow> chosen = make_error("not looked for");
    EXPECT_TRUE(eventually(
        [&] {
          chosen = find_terminal_window(*desk, terminal.pid());
          return chosen && *chosen == target;
        },
        30s))
        << "window " << target.value << " is in front, and " << (chosen ? std::to_string(chosen->value) : chosen.message())
        << " was chosen";
  }

  const Child with_shells(testing::spawn_process({program.string(), "windows", "2", "shelled", "shells"}, folder.path()));
  ASSERT_TRUE(window_of(with_shells.pid(), "shelled-2")) << "the stand-in's windows never showed";
  std::vector<ProcessId> shells;
  ASSERT_TRUE(eventually([&] {
    shells.clear();
    for (const platform::ProcessRecord& p : platform::list_processes({})) {
      if (p.parent == with_shells.pid() && p.name == "sleep") shells.push_back(p.pid);
    }
    return shells.size() == 2;
  }, 30s)) << "the stand-in started " << shells.size() << " shells";
  for (const ProcessId shell : shells) {
    const Result<NativeWindow> refused = find_terminal_window(*desk, shell);
    ASSERT_FALSE(refused) << "window " << refused->value << " was chosen";
    EXPECT_EQ(refused.message(),
              "this session's terminal (kitty) also holds another tab, pane or window with a session of its own, and "
              "nothing here can tell which one shows this session, so nothing was typed - answer in the terminal "
              "itself");
  }
}

// The keys a client of the server reads as giving `sym`, by the core keymap.
std::vector<xcb_keycode_t> keys_giving(xcb_keysym_t sym) {
  std::vector<xcb_keycode_t> found;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (r != nullptr) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    for (int code = 0; code < count; ++code) {
      for (int level = 0; level < r->keysyms_per_keycode; ++level) {
        if (syms[code * r->keysyms_per_keycode + level] == sym) {
          found.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + code));
          break;
        }
      }
    }
  }
  std::free(r);
  xcb_disconnect(c);
  return found;
}

// Binds the key to the two symbols, as any program of the user's may; `code` 0: the lowest key giving nothing.
xcb_keycode_t bind_key(xcb_keycode_t code, xcb_keysym_t lower, xcb_keysym_t upper) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (code == 0) {
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* r = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    const xcb_keysym_t* syms = r != nullptr ? xcb_get_keyboard_mapping_keysyms(r) : nullptr;
    for (int k = 0; syms != nullptr && k < count && code == 0; ++k) {
      bool empty = true;
      for (int level = 0; level < r->keysyms_per_keycode; ++level) empty = empty && syms[k * r->keysyms_per_keycode + level] == 0;
      if (empty) code = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    }
    std::free(r);
  }
  const xcb_keysym_t row[2] = {lower, upper};
  if (code != 0) xcb_change_keyboard_mapping(c, 1, code, 2, row);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return code;
}

// A copy of the program in a process of its own, stopped in the middle of typing a line: it has bound a
// spare key for `character` (no key of the layout gives it) and types no further. Killed when it goes.
class TypingCopy {
 public:
  explicit TypingCopy(char32_t character) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const auto desk = platform::system_terminal_desk();
      // A window that is not in front: the key is bound first, and then nothing is typed.
      const Result<platform::Keystroke> typed = desk->character_into(NativeWindow::x11(1), character);
      const char* said = typed && *typed == platform::Keystroke::not_in_front ? "bound\n" : "failed\n";
      (void)!::write(ready[1], said, std::strlen(said));
      while (true) ::pause();
    }
    ::close(ready[1]);
    said_ = testing::read_line(ready[0], 60s);
    ::close(ready[0]);
  }
  ~TypingCopy() { kill(); }
  TypingCopy(const TypingCopy&) = delete;
  TypingCopy& operator=(const TypingCopy&) = delete;
  bool bound() const { return said_ == "bound"; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string said_;
};

// Before, a copy killed while typing left the keys it had bound for characters in the keymap for good, and
// each such death took spare keys away from every program that types.
TEST_F(DesktopTyping, KeysAKilledCopyLeftBoundAreGivenBackAndNoOneElsesAre) {
  constexpr xcb_keysym_t kUdiaeresis = 0xfc, kCapitalUdiaeresis = 0xdc;
  constexpr xcb_keysym_t kNtilde = 0xf1, kCapitalNtilde = 0xd1;
  const xcb_keycode_t others = bind_key(0, kUdiaeresis, kCapitalUdiaeresis);
  ASSERT_NE(others, 0) << "the keymap has no spare key";
  TypingCopy killed(U'\u00e9');
  TypingCopy killed_and_rebound(U'\u00e5');
  TypingCopy live(U'\u00f8');
  ASSERT_TRUE(killed.bound() && killed_and_rebound.bound() && live.bound());
  ASSERT_EQ(keys_giving(0xe9).size(), 1u);
  const std::vector<xcb_keycode_t> aring = keys_giving(0xe5);
  ASSERT_EQ(aring.size(), 1u);
  killed.kill();
  killed_and_rebound.kill();
  // After the copy's death another program took its key for a character of its own.
  bind_key(aring.front(), kNtilde, kCapitalNtilde);

  // The next typing gives back what the dead left, before it looks for spare keys.
  platform::system_terminal_desk()->release_modifiers();
  EXPECT_TRUE(keys_giving(0xe9).empty()) << "the killed copy's key is still bound";
  EXPECT_EQ(keys_giving(kNtilde), aring) << "the key another program bound anew is its own";
  EXPECT_EQ(keys_giving(kUdiaeresis), std::vector<xcb_keycode_t>{others}) << "another program's binding stays";
  EXPECT_EQ(keys_giving(0xf8).size(), 1u) << "a running copy's binding stays";

  // And the next start, without any typing.
  live.kill();
  platform::give_back_left_keys();
  EXPECT_TRUE(keys_giving(0xf8).empty()) << "the copy killed last left its key bound";
  EXPECT_EQ(keys_giving(kUdiaeresis), std::vector<xcb_keycode_t>{others});
}

// Before, the row of a Codex session was live while the look-up for its process found none: its process
// names no rollout, and such processes never entered the index. And its Enter came right after the line.
TEST_F(AgentTyping, ALineReachesARealCodexInAnXtermOnce) {
  start_peers();
  if (!fs::exists(testing::peers_folder() / "node_modules" / ".bin" / "codex")) GTEST_SKIP() << "Codex is not installed";
  // Codex as users have it, which takes a quick run of characters for a paste and an Enter that comes too
  // soon after it for a line break inside it (the harness turns that off for its own typing).
  const fs::path config = peers_->home() / ".codex" / "config.toml";
  std::string settings = read_text(config);
  const std::string no_paste_bursts = "disable_paste_burst = true\n";
  ASSERT_NE(settings.find(no_paste_bursts), std::string::npos) << settings;
  settings.erase(settings.find(no_paste_bursts), no_paste_bursts.size());
  std::ofstream(config, std::ios::binary | std::ios::trunc) << settings;
  ASSERT_FALSE(peers_->reply({{"text", "Codex heard you"}}).is_null());
  const auto term = peers_->command("xterm", {"--agent", "codex", "--", "Say hello"});
  ASSERT_FALSE(term.is_null());

  // The poller's own tick gives the row and the index it publishes with it.
  monitor::RefreshEnv env = monitor::machine_refresh_env(peers_->home());
  monitor::RefreshState state;
  std::optional<monitor::TickResult> tick;
  std::string id;
  ASSERT_TRUE(eventually([&] {
    tick = monitor::build_ui_state(state, env);
    for (const monitor::Session& row : tick->state.sessions) {
      if (row.kind == "codex" && row.is_live) id = row.id;
    }
    return !id.empty() && testing::codex_prompts_reading(id, "Say hello") == 1 &&
           read_text(id).find("\"task_complete\"") != std::string::npos;
  })) << "no live Codex row whose first turn ended";
  const Guarded<monitor::UiState> shown_state(tick->state);
  const Guarded<monitor::ProcIndex> index(tick->index);
  ASSERT_TRUE(check_snapshot_row(shown_state, id));

  ASSERT_FALSE(peers_->reply({{"text", "More from Codex"}}).is_null());
  const std::string line = "Tell me more, s'il te pla\xc3\xaet";
  const Status sent = send(id, line, index);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_TRUE(eventually([&] { return testing::codex_prompts_reading(id, line) == 1; }))
      << "the rollout never recorded the line as the user's";
  EXPECT_EQ(testing::codex_prompts_reading(id, line), 1) << "the line went once";
}

}  // namespace
}  // namespace kavel::control
