#pragma once
// A shell without a screen, for tests: a window whose geometry is plain numbers and whose every operation can
// be made to fail, and an application that records what it was asked to do.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace kavel::shell::fake {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // What the window is; tests set these directly.
  double scale = 1.0;
  PhysicalPosition position;
  PhysicalSize size{320, 44};
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  bool visible = false;
  bool minimized = false;
  bool always_on_top = true;
  platform::NativeWindow handle;

  // Failures and refusals.
  bool fail_scale = false;
  bool fail_size = false;
  bool fail_position = false;
  bool fail_current_monitor = false;
  bool fail_primary_monitor = false;
  bool fail_visible_query = false;
  bool fail_minimized_query = false;
  bool fail_show = false;
  bool fail_unminimize = false;
  bool fail_native_handle = false;
  int refuse_resizes = 0;  // this many set_size calls report success and change nothing

  // Every operation, in order: "scale_factor", "set_size 620x240", "set_position 650,0", "show", ...
  std::vector<std::string> calls;
  std::size_t count(std::string_view prefix) const;

  const std::string& label() const override { return label_; }
  KAVEL_SHELL_WINDOW_OPERATIONS

 private:
  std::string label_;
};

// Tasks for the main thread wait in a queue until the test runs them; emit and exit are recorded. Safe to use
// from several threads, like the real application.
class FakeApp final : public App {
 public:
  static std::shared_ptr<FakeApp> create(StateStore state = {});

  struct Event {
    std::string name;
    std::string payload;
  };

  // Adds a window the application owns; returns it for the test to set up.
  FakeWindow& add_window(std::string label = "main");
  void remove_window(std::string_view label);

  // Runs the queued main-thread tasks (and those they queue) on the calling thread; returns how many ran.
  std::size_t run_pending();
  void refuse_run_on_main(bool refuse);
  std::vector<Event> events() const;
  std::optional<int> exit_code() const;

  Window* window(std::string_view label) override;
  Status run_on_main(std::function<void()> task) override;
  Status emit(std::string_view event, std::string payload_json) override;
  void exit(int code) override;

  // A call from the page to `handler`, as the shell makes it; the reply lands in `replies()`.
  struct ReplyRecord {
    bool ok = false;
    std::string text;
  };
  CommandCall make_call(std::string name, Json args, std::string window_label = "main");
  std::vector<ReplyRecord> replies() const;

 private:
  explicit FakeApp(StateStore state) : App(std::move(state)) {}

  std::vector<std::unique_ptr<FakeWindow>> windows_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool refuse_ = false;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
  std::vector<ReplyRecord> replies_;
};

}  // namespace kavel::shell::fake
