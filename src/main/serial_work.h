#pragma once
// Tasks that run one after another in the order they were posted, off the thread that posts them. A
// worker starts when a task comes and none is running, runs the tasks until none are left, and ends.
// The settings file takes whole records, each replacing the last: two writes on workers of their own
// could land in either order, and the page's newest record be overwritten by an older one. The process
// ending kills a worker mid-task, so whoever ends it first lets the queue run out, for a bounded time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/self_restart.h"

namespace kavel::startup {

class SerialWork : public std::enable_shared_from_this<SerialWork> {
 public:
  struct Task {
    std::function<void()> run;
    // Instead of `run`, when no worker could be started: why not.
    std::function<void(const std::string& why)> cannot_run;
  };

  void post(Task task, const app::ThreadSpawner& spawn, const std::string& worker_name) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (running_) return;
      running_ = true;
    }
    const Status started = spawn(worker_name, [self = shared_from_this()] { self->drain(); });
    if (started) return;
    std::deque<Task> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(tasks_);
      running_ = false;
    }
    idle_.notify_all();
    for (Task& t : left) t.cannot_run(started.message());
  }

  // Waits until every task posted so far has run, the one running included, but no longer than `bound`;
  // false when some are still left then.
  bool finish_within(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return !running_; });
  }

 private:
  void drain() {
    for (;;) {
      Task next;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          idle_.notify_all();
          return;
        }
        next = std::move(tasks_.front());
        tasks_.pop_front();
      }
      next.run();
    }
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool running_ = false;
};

}  // namespace kavel::startup
