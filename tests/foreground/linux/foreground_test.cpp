// The foreground source on X, against a bare X server on which the test plays the window manager's
// part: it announces _NET_SUPPORTED and moves _NET_ACTIVE_WINDOW between windows it creates.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/foreground_hook.h"
#include "foreground/watching.h"
#include "platform/foreground.h"
#include "platform/linux/x11.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

extern char** environ;

namespace kavel::platform {
namespace {

using namespace std::chrono_literals;
using linux_os::XConnection;
using testing::Seen;
using testing::HookRunning;
using testing::Watching;
using testing::run_alone;

constexpr char kUnavailableLine[] = "glimmerdeck: could not install the foreground hook; the cover list is off\n";
// Long enough for the watch to read a change that it must not report before the next one replaces it.
constexpr std::chrono::milliseconds kSettle{30};

std::string host_name() {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  return buf;
}

// DISPLAY unset for the life of the object.
class NoDisplay {
 public:
  NoDisplay() {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    ::unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A process of ours that is not the test: a window with its id has an owner the hook reports.
class SleepingChild {
 public:
  SleepingChild() {
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~SleepingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  ProcessId pid() const { return static_cast<ProcessId>(pid_); }

 private:
  pid_t pid_ = 0;
};

TEST(ForegroundSourceWithoutDisplay, IsUnavailableAndTheHookSaysSo) {
  NoDisplay no_display;
  ForegroundSource source;
  EXPECT_EQ(run_alone(source), ForegroundEnd::unavailable);

  app::ForegroundHook hook;
  ForegroundSource hook_source;
  ::testing::internal::CaptureStderr();
  app::foreground_hook_thread(hook, hook_source);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kUnavailableLine);
}

// The program's own entry: the detached thread starts and, with no source, says so and ends.
TEST(SpawnForegroundHookWithoutDisplay, StartsTheThreadWhichSaysTheCoverListIsOff) {
  NoDisplay no_display;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int saved_stderr = ::dup(2);
  ::dup2(pipe_fds[1], 2);
  ::close(pipe_fds[1]);
  const Status started = app::spawn_foreground_hook([](std::string_view, std::string) {});
  std::string said;
  while (said.find('\n') == std::string::npos) {
    pollfd readable{pipe_fds[0], POLLIN, 0};
    char buf[256];
    if (::poll(&readable, 1, 5000) <= 0) break;
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(pipe_fds[0]);
  EXPECT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(said, kUnavailableLine);
}

class PlayingWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display: set DISPLAY to an X server (scripts/test starts Xvfb) to run the X tests";
    }
    x_ = XConnection::open();
    ASSERT_TRUE(x_) << "no X server answers on DISPLAY " << std::getenv("DISPLAY");
    supported_ = x_->atom("_NET_SUPPORTED");
    active_ = x_->atom("_NET_ACTIVE_WINDOW");
    wm_pid_ = x_->atom("_NET_WM_PID");
    if (!x_->cards(x_->root(), supported_, XCB_ATOM_ATOM, 1).empty()) {
      GTEST_SKIP() << "a window manager runs on this display; the X tests play its part on a bare X server";
    }
    playing_ = true;
  }

  void TearDown() override {
    if (!playing_) return;
    xcb_delete_property(c(), x_->root(), supported_);
    xcb_delete_property(c(), x_->root(), active_);
    sync();
  }

  xcb_connection_t* c() const { return x_->get(); }

  void sync() const { std::free(xcb_get_input_focus_reply(c(), xcb_get_input_focus(c()), nullptr)); }

  void support(const std::vector<xcb_atom_t>& hints) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, x_->root(), supported_, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    sync();
  }

  xcb_window_t window(std::optional<std::uint32_t> pid, std::optional<std::string> machine = std::nullopt) {
    const xcb_window_t w = xcb_generate_id(c());
    xcb_create_window(c(), XCB_COPY_FROM_PARENT, w, x_->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, wm_pid_, XCB_ATOM_CARDINAL, 32, 1, &*pid);
    if (machine) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(machine->size()), machine->data());
    }
    sync();
    return w;
  }

  void activate(xcb_window_t w) {
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, x_->root(), active_, XCB_ATOM_WINDOW, 32, 1, &w);
    sync();
  }

  void deactivate() {
    xcb_delete_property(c(), x_->root(), active_);
    sync();
  }

  // Changes reach a watch only once it listens: moves the active window between two windows of
  // `probe` until one is reported, then clears what the probing left.
  void wait_until_live(Watching& watching, ProcessId probe) {
    const xcb_window_t a = window(probe);
    const xcb_window_t b = window(probe);
    for (int i = 0; i < 200 && !watching.seen.wait_for(probe, 0ms); ++i) {
      activate(i % 2 == 0 ? a : b);
      watching.seen.wait_for(probe, 25ms);
    }
    ASSERT_TRUE(watching.seen.wait_for(probe, 0ms)) << "the watch never reported a change";
    // Every probe change was made before this one, so none is reported after it.
    const ProcessId marker = probe + 1;
    activate(window(marker));
    ASSERT_TRUE(watching.seen.wait_for(marker, 5s));
    watching.seen.clear();
  }

  std::optional<XConnection> x_;
  bool playing_ = false;
  xcb_atom_t supported_ = XCB_ATOM_NONE;
  xcb_atom_t active_ = XCB_ATOM_NONE;
  xcb_atom_t wm_pid_ = XCB_ATOM_NONE;
};

TEST_F(PlayingWindowManager, WithoutActiveWindowSupportThereIsNoSource) {
  const std::optional<std::vector<xcb_atom_t>> setups[] = {std::nullopt, std::vector<xcb_atom_t>{supported_, wm_pid_}};
  for (const auto& hints : setups) {
    if (hints) support(*hints);
    ForegroundSource source;
    EXPECT_EQ(run_alone(source), ForegroundEnd::unavailable) << (hints ? "without the hint" : "no hints");
  }
}

// A window that names no process of this machine, and the bare desktop, are told as nothing: the cover
// list must stop counting the application before them as the one in front. Each of those follows a named
// window, which is then told again.
TEST_F(PlayingWindowManager, ReportsTheOwnerOfEachNewActiveWindowNothingForOneNamingNoneAndNeverThisProcess) {
  support({supported_, active_, wm_pid_});
  ForegroundSource source;
  Watching watching(source);
  wait_until_live(watching, 7001);

  const xcb_window_t a = window(1001);
  const xcb_window_t b = window(1002);
  activate(window(static_cast<std::uint32_t>(::getpid())));  // never told
  std::this_thread::sleep_for(kSettle);
  activate(a);
  ASSERT_TRUE(watching.seen.wait_for_count(1, 5s));
  activate(a);  // rewritten with the window it already names
  std::this_thread::sleep_for(kSettle);
  activate(b);
  ASSERT_TRUE(watching.seen.wait_for_count(2, 5s));
  activate(window(1004, host_name()));
  ASSERT_TRUE(watching.seen.wait_for_count(3, 5s));
  std::vector<std::optional<ProcessId>> expected = {1001, 1002, 1004};
  EXPECT_EQ(watching.seen.items(), expected);

  const std::function<void()> unnamed[] = {
      [&] { activate(window(std::nullopt)); },               // no _NET_WM_PID, as xcalc's
      [&] { activate(window(0u)); },                         // a pid of 0
      [&] { activate(window(1003, "elsewhere.invalid")); },  // another machine's
      [&] { activate(XCB_WINDOW_NONE); },                    // the bare desktop
      [&] { deactivate(); },                                 // no active window at all
  };
  for (const auto& bring : unnamed) {
    activate(a);
    expected.push_back(1001);
    ASSERT_TRUE(watching.seen.wait_for_count(expected.size(), 5s));
    bring();
    expected.push_back(std::nullopt);
    ASSERT_TRUE(watching.seen.wait_for_count(expected.size(), 5s));
  }
  EXPECT_EQ(watching.seen.items(), expected);
  EXPECT_EQ(watching.stop(), ForegroundEnd::ended);
}

TEST_F(PlayingWindowManager, StopBeforeTheRunEndsItAtOnce) {
  support({supported_, active_});
  ForegroundSource source;
  source.stop();
  EXPECT_EQ(run_alone(source), ForegroundEnd::ended);
}

TEST_F(PlayingWindowManager, HookSendsTheApplicationInFrontToThePage) {
  support({supported_, active_});
  SleepingChild child;
  ASSERT_NE(child.pid(), 0u);
  HookRunning running;

  const std::string expected = R"({"exe":"sleep","label":"Sleep"})";
  const xcb_window_t windows[] = {window(child.pid()), window(child.pid())};
  for (int i = 0; i < 200 && !running.payloads.wait_for(expected, 0ms); ++i) {
    activate(windows[i % 2]);
    running.payloads.wait_for(expected, 25ms);
  }
  ASSERT_FALSE(running.payloads.items().empty());
  for (const std::string& payload : running.payloads.items()) EXPECT_EQ(payload, expected);

  // A window that names no process goes to the page as an application without a name.
  activate(window(std::nullopt));
  EXPECT_TRUE(running.payloads.wait_for(R"({"exe":"","label":""})", 5s));
  running.stop();
}

// A package upgrade replaces the files of the programs it updates while they run, and the kernel then marks
// each running file " (deleted)": a stand-in program whose file is replaced while it is in front keeps its
// plain name, for the page and in the process list. One whose file is really so named keeps its whole name.
TEST_F(PlayingWindowManager, AProgramWhoseFileIsReplacedWhileItIsInFrontKeepsItsPlainName) {
  support({supported_, active_});
  kavel::testing::TempFolder folder;
  struct Case {
    const char* file;
    bool replaced;
    const char* payload;
  };
  const Case cases[] = {
      {"editor", true, R"({"exe":"editor","label":"Editor"})"},
      {"tool (deleted)", false, R"j({"exe":"tool (deleted)","label":"Tool (deleted)"})j"},
  };
  HookRunning running;
  for (const Case& c : cases) {
    const std::filesystem::path program = folder.path() / c.file;
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t pid = kavel::testing::spawn_process({program.string(), "60"}, folder.path());
    ASSERT_GT(pid, 0) << c.file;
    // Started: the child runs the program's own file, not the test's.
    ASSERT_TRUE(kavel::testing::eventually(
        [&] {
          std::error_code ec;
          return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == c.file;
        },
        10s));
    if (c.replaced) {
      // As a package manager does: the new file is written beside the old one and renamed over it.
      const std::filesystem::path next = folder.path() / (std::string(c.file) + ".new");
      std::filesystem::copy_file("/bin/sleep", next);
      std::filesystem::rename(next, program);
      std::error_code ec;
      ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(),
                program.string() + " (deleted)");
    }
    const auto id = static_cast<ProcessId>(pid);
    EXPECT_EQ(process_image_path(id), program.string()) << c.file;
    bool listed = false;
    for (const ProcessRecord& p : list_processes({.image_paths = true})) {
      if (p.pid != id) continue;
      listed = true;
      EXPECT_EQ(p.image_path, program) << c.file;
    }
    EXPECT_TRUE(listed) << c.file;

    const xcb_window_t windows[] = {window(id), window(id)};
    for (int i = 0; i < 200 && !running.payloads.wait_for(c.payload, 0ms); ++i) {
      activate(windows[i % 2]);
      running.payloads.wait_for(c.payload, 25ms);
    }
    EXPECT_TRUE(running.payloads.wait_for(c.payload, 0ms)) << c.file;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  running.stop();
}

}  // namespace
}  // namespace kavel::platform

namespace kavel::platform {
namespace {

class ForegroundQueryOnX : public PlayingWindowManager {};

TEST_F(ForegroundQueryOnX, GivesTheActiveWindowsProcessAndNothingForAWindowGone) {
  ForegroundQuery query;
  EXPECT_EQ(query.foreground_process_id(), std::nullopt);
  activate(window(4321));
  EXPECT_EQ(query.foreground_process_id(), 4321u);
  activate(window(std::nullopt));
  EXPECT_EQ(query.foreground_process_id(), std::nullopt);
  const xcb_window_t gone = window(55);
  activate(gone);
  xcb_destroy_window(c(), gone);
  sync();
  EXPECT_EQ(query.foreground_process_id(), std::nullopt);  // an X error, answered as nothing
  deactivate();
  EXPECT_EQ(query.foreground_process_id(), std::nullopt);
}

}  // namespace
}  // namespace kavel::platform
