#pragma once
// A foreground source, or the whole hook, running on a thread of its own, and what it has reported.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/foreground_hook.h"
#include "platform/foreground.h"

namespace kavel::testing {

template <class T>
class Seen {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    changed_.notify_all();
  }

  // Whether `value` has arrived, waiting for it up to `timeout`.
  bool wait_for(const T& value, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return std::find(items_.begin(), items_.end(), value) != items_.end(); });
  }

  // Whether `count` items have arrived, waiting for them up to `timeout`.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
  }

  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
};

// Runs `source` until the object ends, reporting into `seen` (nothing for a foreground that names no process).
class Watching {
 public:
  explicit Watching(platform::ForegroundSource& source)
      : source_(source),
        thread_([this] { end_ = source_.run([this](std::optional<platform::ProcessId> pid) { seen.add(pid); }); }) {}
  ~Watching() { stop(); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  platform::ForegroundEnd stop() {
    source_.stop();
    if (thread_.joinable()) thread_.join();
    return end_;
  }

  Seen<std::optional<platform::ProcessId>> seen;

 private:
  platform::ForegroundSource& source_;
  platform::ForegroundEnd end_ = platform::ForegroundEnd::unavailable;
  std::thread thread_;
};

// The hook's thread body on a thread of its own, with the payloads of the "foreground" events it sends.
class HookRunning {
 public:
  HookRunning() {
    hook_.emitter.set([this](std::string_view event, std::string payload) {
      if (event == "foreground") payloads.add(std::move(payload));
    });
    thread_ = std::thread([this] { app::foreground_hook_thread(hook_, source_); });
  }
  ~HookRunning() { stop(); }
  HookRunning(const HookRunning&) = delete;
  HookRunning& operator=(const HookRunning&) = delete;

  void stop() {
    source_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Seen<std::string> payloads;

 private:
  app::ForegroundHook hook_;
  platform::ForegroundSource source_;
  std::thread thread_;
};

// The end of a run that should end by itself (no source, or stopped already); a run still going after
// five seconds is a failure, and is stopped so that the test ends.
inline platform::ForegroundEnd run_alone(platform::ForegroundSource& source) {
  auto end = std::async(std::launch::async,
                        [&source] { return source.run([](std::optional<platform::ProcessId>) {}); });
  if (end.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the run did not end by itself";
    source.stop();
  }
  return end.get();
}

}  // namespace kavel::testing
