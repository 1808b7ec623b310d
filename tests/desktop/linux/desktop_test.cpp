// The Linux desktop pieces for real: the marker as a lock file, X11 windows of a stand-in process, and a
// relaunch of the running executable.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/processes.h"
#include "platform/top_windows.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the Linux platform code against real facilities: the instance marker under
// XDG_RUNTIME_DIR or an owner-only fallback folder, a relaunch of a helper executable, and the
// listing, surfacing and lowering of X11 windows that the helper maps. The helper lives beside the
// test binary, found through /proc/self/exe. StandIn forks and execs it with its standard output
// on a pipe, and reaps it exactly once: in finish, in kill or in the destructor. The XWindows
// fixture keeps its own xcb connection so it can read map state, _NET_WM_STATE and root stacking
// order without going through the code under test. Environment variables are set process-wide with
// setenv, so they stay set for the tests that follow.
fs::path stand_in() { return fs::read_symlink("/proc/self/exe").parent_path() / KAVEL_NOTCH_STAND_IN; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  return kavel::testing::eventually(done, limit);
}

// A stand-in started with these arguments; its standard output is kept; killed and reaped at the end.
class StandIn {
 public:
  // The argv pointers point into the by-value args, which outlive execv. The pipe is
  // close-on-exec, but the child's dup2 onto fd 1 gives that copy no such flag, so only stdout
  // survives the exec. Exit code 127 marks a failed execv.
  explicit StandIn(std::vector<std::string> args) {
    args.insert(args.begin(), stand_in().string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end was closed just above, so read() in finish sees end-of-file once the
    // writers are gone instead of blocking forever.
    out_ = out[0];
  }
  // A pid_ of -1 means finish or kill has already reaped the child, so no signal goes to a pid
  // that may have been reused.
  ~StandIn() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  ProcessId pid() const { return static_cast<ProcessId>(pid_); }
  // Waits for the stand-in's end: its exit code and everything it printed.
  std::pair<int, std::string> finish() {
    // Reads to end-of-file before waitpid so a child blocked on a full pipe can still exit.
    std::string text;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Keyed by this process's pid, so concurrent test runs never share a marker.
std::string unique_name() { return "kavel-desktop-test-" + std::to_string(::getpid()); }

TEST(InstanceLock, HeldByOneClaimSeenByTheNextReleasedWithTheLastHolder) {
  // The folder is made owner-only, because the next test shows that claim avoids folders that
  // others can write to.
  kavel::testing::TempFolder runtime;
  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto first = InstanceLock::claim(unique_name());
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_FALSE(first->existed);
  EXPECT_TRUE(fs::exists(runtime / unique_name()));
  auto second = InstanceLock::claim(unique_name());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->existed);

  // The marker exists while any copy holds it, like a named mutex with two handles.
  first->lock.release();
  // The temporary claim's lock is dropped at the end of this statement, which is why the check
  // after the second release expects no marker.
  EXPECT_TRUE(InstanceLock::claim(unique_name())->existed);
  second->lock.release();
  EXPECT_FALSE(InstanceLock::claim(unique_name())->existed);
}

TEST(InstanceLock, AFolderOthersCanWriteToIsNotUsed) {
  ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);  // sticky and world-writable
  auto claim = InstanceLock::claim(unique_name());
  ASSERT_TRUE(claim.ok()) << claim.message();
  // The fallback is a per-uid folder under /tmp, which must be mode 0700.
  const fs::path own = "/tmp/glimmerdeck-" + std::to_string(::getuid());
  EXPECT_TRUE(fs::exists(own / unique_name()));
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / unique_name()));
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Relaunch, TheCopyGetsExactlyOneArgumentAndTheOutputIsFlushedOnExit) {
  kavel::testing::TempFolder folder;
  const fs::path out = folder / "arguments";
  ::setenv("KAVEL_STAND_IN_OUT", out.c_str(), 1);
  StandIn parent({"relaunch"});
  const auto [code, printed] = parent.finish();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(printed, "relaunched");
  // The copy may outlive its parent. It writes to a ".part" file and renames it, so the file's
  // existence means its contents are complete.
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  std::ifstream file(out);
  std::vector<std::string> args;
  for (std::string line; std::getline(file, line);) args.push_back(line);
  // argv[0] plus exactly one argument: the copy gets nothing else.
  EXPECT_EQ(args, (std::vector<std::string>{stand_in().string(), "--respawn=7"}));
}

// ---- Windows on the X server ----

class XWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server: set DISPLAY (scripts/test does)";
    // A server whose last client has just left resets itself and refuses connections for a moment.
    ASSERT_TRUE(eventually([&] {
      if (c_ != nullptr) xcb_disconnect(c_);
      c_ = xcb_connect(nullptr, nullptr);
      return xcb_connection_has_error(c_) == 0;
    }, 5s));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  void TearDown() override {
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  // The stand-in's windows as the platform lists them.
  static std::vector<TopWindow> windows_of(ProcessId pid) {
    std::vector<TopWindow> out;
    for (const TopWindow& w : list_top_windows()) {
      if (w.owner == pid) out.push_back(w);
    }
    return out;
  }

  bool mapped(xcb_window_t w) const {
    // A null reply, for instance for a destroyed window, counts as unmapped.
    auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool m = r != nullptr && r->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(r);
    return m;
  }

  bool kept_above(xcb_window_t w) const {
    auto atom = [&](const char* name) {
      auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                      nullptr);
      const xcb_atom_t a = r->atom;
      std::free(r);
      return a;
    };
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    // The value length is in bytes, so 8 bytes means two 32-bit atoms to scan.
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32), nullptr);
    bool found = false;
    if (r != nullptr) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
      for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) found = found || atoms[i] == above;
    }
    std::free(r);
    return found;
  }

  // Position in the root's stacking order, bottom first.
  std::size_t stacking_index(xcb_window_t w) const {
    // Children come back bottom first. A window that is not found yields n, which is above every
    // real index.
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    const xcb_window_t* kids = xcb_query_tree_children(r);
    const auto n = static_cast<std::size_t>(xcb_query_tree_children_length(r));
    const std::size_t i = static_cast<std::size_t>(std::find(kids, kids + n, w) - kids);
    std::free(r);
    return i;
  }

  xcb_window_t own_window() {
    // A plain mapped 50×50 window that serves as a reference point in the stacking order.
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    return w;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

TEST_F(XWindows, AHiddenWindowIsListedWithItsTitleAndOwnerAndCanBeSurfaced) {
  StandIn copy({"window", "Kavel", "hidden"});
  std::vector<TopWindow> found;
  ASSERT_TRUE(eventually([&] { return !(found = windows_of(copy.pid())).empty(); }));
  ASSERT_EQ(found.size(), 1u) << "the input-only helper is no window to show";
  EXPECT_EQ(found[0].title, "Kavel");
  const NativeWindow notch = found[0].window;
  const auto xid = static_cast<xcb_window_t>(notch.value);
  EXPECT_TRUE(window_exists(notch));
  EXPECT_EQ(window_owner(notch), copy.pid());
  EXPECT_FALSE(mapped(xid));

  const xcb_window_t mine = own_window();
  show_on_top(notch);
  EXPECT_TRUE(eventually([&] { return mapped(xid); }));
  EXPECT_TRUE(kept_above(xid));
  EXPECT_GT(stacking_index(xid), stacking_index(mine));

  send_to_bottom(notch);
  EXPECT_TRUE(eventually([&] { return stacking_index(xid) < stacking_index(mine); }))
      << stacking_index(xid) << " " << stacking_index(mine);

  // Once the client dies, the X server destroys its windows, so the handle stops naming anything.
  copy.kill();
  EXPECT_TRUE(eventually([&] { return !window_exists(notch); }));
  EXPECT_EQ(window_owner(notch), std::nullopt);
}

TEST_F(XWindows, TitlesAreReadAsTheyAreAndHandlesOfNoKindNameNoWindow) {
  StandIn copy({"window", "Kavel – notch ✓", "shown"});
  std::vector<TopWindow> found;
  ASSERT_TRUE(eventually([&] { return !(found = windows_of(copy.pid())).empty(); }));
  EXPECT_EQ(found[0].title, "Kavel – notch ✓");
  EXPECT_FALSE(window_exists(NativeWindow{}));
  // The same numeric value, tagged as the other platform's kind, names no X window.
  EXPECT_FALSE(window_exists(NativeWindow::win32(found[0].window.value)));
  EXPECT_EQ(window_owner(NativeWindow{}), std::nullopt);
}

}  // namespace
}  // namespace kavel::platform
