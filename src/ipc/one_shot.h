#pragma once
// A channel that carries at most one value from a worker thread to a caller that waits for it with a
// time-out. Both ends hold it through shared ownership, so a caller that stopped waiting leaves the
// worker nothing dangling.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kavel::ipc {

template <class T>
class OneShot {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    ready_.notify_all();
  }

  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    if (!value_) return std::nullopt;
    std::optional<T> out = std::move(value_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

}  // namespace kavel::ipc
