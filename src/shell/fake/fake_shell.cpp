/*
 * Gives the test doubles their behaviour. Each FakeWindow operation first appends its name and any
 * arguments to calls, then fails where a flag asks, else reads or changes the plain fields.
 * FakeApp keeps queued tasks, events, exit code and replies under one mutex; tasks run only when
 * the test calls run_pending, and make_call routes a call's reply into the replies list.
 */
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <cmath>

namespace kavel::shell::fake {
namespace {

// Whole numbers below 1e15 print without decimals, 620.0 as "620"; others print with six places
// and lose trailing zeros, 12.5 as "12.5".
std::string num(double v) {
  if (v == std::floor(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  std::string s = std::to_string(v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

Error failed(std::string_view what) { return make_error(std::string(what) + " failed"); }

}  // namespace

// Matches the start of each entry: count("set_size") counts every resize whatever its size.
std::size_t FakeWindow::count(std::string_view prefix) const {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

Result<double> FakeWindow::scale_factor() {
  // Recorded before the failure check, so failed queries appear in calls too.
  calls.emplace_back("scale_factor");
  if (fail_scale) return failed("scale_factor");
  return scale;
}

Result<PhysicalSize> FakeWindow::outer_size() {
  calls.emplace_back("outer_size");
  if (fail_size) return failed("outer_size");
  return size;
}

Result<PhysicalPosition> FakeWindow::outer_position() {
  calls.emplace_back("outer_position");
  if (fail_position) return failed("outer_position");
  return position;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  calls.emplace_back("current_monitor");
  if (fail_current_monitor) return failed("current_monitor");
  return current;
}

Result<std::optional<Monitor>> FakeWindow::primary_monitor() {
  calls.emplace_back("primary_monitor");
  if (fail_primary_monitor) return failed("primary_monitor");
  return primary;
}

Result<bool> FakeWindow::is_visible() {
  calls.emplace_back("is_visible");
  if (fail_visible_query) return failed("is_visible");
  return visible;
}

Result<bool> FakeWindow::is_minimized() {
  calls.emplace_back("is_minimized");
  if (fail_minimized_query) return failed("is_minimized");
  return minimized;
}

Status FakeWindow::set_size(LogicalSize s) {
  calls.push_back("set_size " + num(s.width) + "x" + num(s.height));
  if (refuse_resizes > 0) {
    --refuse_resizes;
    return Status::success();
  }
  // Logical size times scale, rounded: 620x240 at scale 1.5 becomes 930x360.
  size = {static_cast<std::uint32_t>(std::lround(s.width * scale)),
          static_cast<std::uint32_t>(std::lround(s.height * scale))};
  return Status::success();
}

Status FakeWindow::set_position(LogicalPosition p) {
  calls.push_back("set_position " + num(p.x) + "," + num(p.y));
  // Has no failure flag; 650,0 at scale 1.5 puts the window at 975,0.
  position = {static_cast<std::int32_t>(std::lround(p.x * scale)), static_cast<std::int32_t>(std::lround(p.y * scale))};
  return Status::success();
}

Status FakeWindow::show() {
  calls.emplace_back("show");
  if (fail_show) return failed("show");
  visible = true;
  return Status::success();
}

Status FakeWindow::unminimize() {
  calls.emplace_back("unminimize");
  if (fail_unminimize) return failed("unminimize");
  minimized = false;
  return Status::success();
}

Status FakeWindow::set_always_on_top(bool on_top) {
  calls.push_back(std::string("set_always_on_top ") + (on_top ? "true" : "false"));
  always_on_top = on_top;
  return Status::success();
}

Result<platform::NativeWindow> FakeWindow::native_handle() {
  calls.emplace_back("native_handle");
  if (fail_native_handle) return failed("native_handle");
  return handle;
}

std::shared_ptr<FakeApp> FakeApp::create(StateStore state) {
  // The constructor is private, so make_shared cannot reach it; make_call needs the object in a
  // shared_ptr for shared_from_this().
  return std::shared_ptr<FakeApp>(new FakeApp(std::move(state)));
}

FakeWindow& FakeApp::add_window(std::string label) {
  // Held by unique_ptr, so the returned reference survives later additions; removing the window
  // ends it.
  windows_.push_back(std::make_unique<FakeWindow>(std::move(label)));
  return *windows_.back();
}

void FakeApp::remove_window(std::string_view label) {
  std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

Window* FakeApp::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Status FakeApp::run_on_main(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // New tasks are turned away once refused or after exit; tasks already queued stay and still run.
  if (refuse_ || exit_code_) return make_error("the event loop has ended");
  tasks_.push_back(std::move(task));
  return Status::success();
}

std::size_t FakeApp::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

void FakeApp::refuse_run_on_main(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

Status FakeApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return make_error("the event loop has ended");
  events_.push_back({std::string(event), std::move(payload_json)});
  return Status::success();
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(1) then exit(2) leaves 1.
  if (!exit_code_) exit_code_ = code;
}

std::vector<FakeApp::Event> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

CommandCall FakeApp::make_call(std::string name, Json args, std::string window_label) {
  std::weak_ptr<FakeApp> weak = std::static_pointer_cast<FakeApp>(shared_from_this());
  // The sink holds only a weak reference, so an answer arriving after the application is gone is
  // dropped.
  Reply reply(name, [weak](bool ok, std::string text) {
    if (auto app = weak.lock()) {
      std::lock_guard lock(app->mutex_);
      app->replies_.push_back({ok, std::move(text)});
    }
  });
  return CommandCall(std::move(name), std::move(args), std::move(window_label), shared_from_this(), std::move(reply));
}

std::vector<FakeApp::ReplyRecord> FakeApp::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

}  // namespace kavel::shell::fake
