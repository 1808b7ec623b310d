#pragma once
// A value shared between threads, reached only by copying it out or replacing it whole. The lock is
// held for the copy or the swap alone, so no reader ever waits on I/O, a window call or another lock,
// and an old value is destroyed after the lock is released.

#include <mutex>
#include <utility>

namespace kavel {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Calls `pick` with the value under the lock and returns what it gives; `pick` must only copy a
  // part out (a session's question, say), never block.
  template <class F>
  auto read(F&& pick) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(pick)(std::as_const(value_));
  }

  // Puts `fresh` in place and hands back the value it replaced.
  T swap(T fresh) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, fresh);
    }
    return fresh;
  }

  void replace(T fresh) { (void)swap(std::move(fresh)); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace kavel
