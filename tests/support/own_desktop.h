#pragma once
// An X server of a test's own with a real window manager on it, as a desktop has: Xvfb on a display number
// of its own and openbox on it; DISPLAY names it while this lives, for the test and every process it starts.
// The server picks the number itself (-displayfd): tests and CI runs that start X servers at the same moment
// never share one, where one's end would take the other's windows away.
//
// A window manager changes what a bare X server does: it frames top-level windows, and the keyboard focus
// goes to the window clicked and stays there. Without one, the focus follows the pointer, so a window that
// shrinks away from under the pointer loses it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/eventually.h"
#include "support/spawn.h"

namespace kavel::testing {

// An Xvfb on a display number the server picks itself (-displayfd), so that servers started at the same
// moment never share one. Its process (-1 when none started), its display name, and why not when empty.
struct OwnXServer {
  pid_t pid = -1;
  std::string display;
  std::string error;
};

// One line from the pipe, without its line break; "" when none came within `limit`.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return "";
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

inline OwnXServer start_own_x_server(const std::string& screen) {
  OwnXServer x;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    x.error = "no pipe for the X server's display number";
    return x;
  }
  SpawnOptions report;
  report.stdout_fd = ready[1];
  x.pid = spawn_process({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, "/", report);
  ::close(ready[1]);
  const std::string number = x.pid < 0 ? std::string() : read_line(ready[0], std::chrono::seconds(30));
  ::close(ready[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    x.error = "Xvfb did not start";
    return x;
  }
  x.display = ":" + number;
  return x;
}

class OwnDesktop {
 public:
  // Why a test cannot have one here, or nothing when the programs are installed.
  static std::optional<std::string> missing() {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xcompmgr", "/usr/bin/xprop"}) {
      if (!std::filesystem::exists(program)) return std::string(program) + " is not installed (scripts/setup)";
    }
    return std::nullopt;
  }

  // What runs on the server beside the test's programs: a window manager, a compositing manager (which
  // blends windows with their transparency), or nothing at all.
  enum class Manager { window, compositing, none };

  explicit OwnDesktop(Manager manager = Manager::window) {
    OwnXServer x = start_own_x_server("1920x1080x24");
    xvfb_ = x.pid;
    if (!x.error.empty()) {
      error_ = x.error;
      return;
    }
    display_ = x.display;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (manager == Manager::none) return;
    SpawnOptions on_display;
    on_display.env = {"DISPLAY=" + display_};
    const bool window_manager = manager == Manager::window;
    const std::string name = window_manager ? "openbox" : "xcompmgr";
    manager_log_ = std::filesystem::temp_directory_path() /
                   ("kavel-" + name + "-" + std::to_string(::getpid()) + "-" + display_.substr(1) + ".log");
    on_display.stderr_log = manager_log_;
    // xcompmgr takes the selection _NET_WM_CM_S<screen> through a window it names after itself.
    const std::string probe = window_manager ? "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"
                                             : "xdotool search --name '^xcompmgr$' >/dev/null 2>&1";
    // On a loaded machine a manager has been seen to leave without taking the display; one that has left is
    // started again, and one that is still starting is waited for.
    std::string why = "it never did";
    for (int attempt = 0; attempt < 3; ++attempt) {
      manager_ = spawn_process({"/usr/bin/" + name}, "/", on_display);
      if (manager_ < 0) break;
      int status = 0;
      bool left = false;
      const bool took = eventually(
          [&] {
            if (::waitpid(manager_, &status, WNOHANG) == manager_) return left = true;
            return std::system(probe.c_str()) == 0;
          },
          std::chrono::seconds(60));
      if (took && !left) {
        if (!window_manager || manages_a_window(std::chrono::seconds(60))) return;
        why = "it never managed a window mapped on the display";
        break;
      }
      if (!left) break;
      manager_ = -1;
      why = WIFSIGNALED(status) ? "it was ended by signal " + std::to_string(WTERMSIG(status))
                                : "it left with exit code " + std::to_string(WEXITSTATUS(status));
    }
    error_ = name + " did not take the display (" + why + "; its messages are in " + manager_log_.string() + ")";
    manager_log_.clear();
  }
  ~OwnDesktop() {
    for (pid_t pid : {manager_, xvfb_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      // A test that held the window manager still and failed before it let go.
      ::kill(pid, SIGCONT);
      ::waitpid(pid, nullptr, 0);
    }
    if (!manager_log_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(manager_log_, ignored);
    }
    if (old_display_) {
      ::setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  OwnDesktop(const OwnDesktop&) = delete;
  OwnDesktop& operator=(const OwnDesktop&) = delete;
  const std::string& error() const { return error_; }
  // The window manager's process, for a test that must hold it still.
  pid_t window_manager() const { return manager_; }

 private:
  // A window manager that has taken the display may still be starting, and a window mapped in that moment
  // has been seen lost: neither shown nor managed, ever. A window of our own, mapped again every second
  // while it is not, shows the manager at work once the manager has framed and shown it.
  static bool manages_a_window(std::chrono::milliseconds limit) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
      xcb_disconnect(c);
      return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    auto mapped_at = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool managed = eventually(
        [&] {
          xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
          const bool framed = tree != nullptr && tree->parent != screen->root;
          std::free(tree);
          xcb_get_window_attributes_reply_t* a =
              xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
          const bool shown = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
          std::free(a);
          if (framed && shown) return true;
          if (!framed && std::chrono::steady_clock::now() - mapped_at >= std::chrono::seconds(1)) {
            xcb_map_window(c, w);
            xcb_flush(c);
            mapped_at = std::chrono::steady_clock::now();
          }
          return false;
        },
        limit);
    xcb_destroy_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return managed;
  }

  std::string display_;
  std::optional<std::string> old_display_;
  pid_t xvfb_ = -1;
  pid_t manager_ = -1;
  std::filesystem::path manager_log_;  // the manager's standard error; kept when it failed to start
  std::string error_;
};

}  // namespace kavel::testing
