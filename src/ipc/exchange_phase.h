#pragma once
// Who got there first: a worker about to write on a pipe it just opened, or its caller giving up. A
// caller that gives up after the pipe opened ends the pipe's I/O, so that a daemon which accepted and
// never answers cannot hold the worker and its connection for as long as it lives.

#include <memory>
#include <mutex>

#include "platform/daemon_pipe.h"

namespace kavel::ipc {

class ExchangePhase {
 public:
  // The worker, right after the pipe opened and before anything is written: false when the caller
  // has already given up, and then nothing may be written.
  bool open(std::shared_ptr<platform::DaemonPipe> pipe) {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::pending) return false;
    phase_ = Phase::opened;
    pipe_ = std::move(pipe);
    return true;
  }

  // The caller, when its wait ran out: false when the worker had opened the pipe first. Its I/O is then
  // ended, and the worker lets the pipe go as soon as its blocked read or write returns.
  bool abandon() {
    std::shared_ptr<platform::DaemonPipe> opened;
    {
      std::lock_guard lock(mutex_);
      const bool first = phase_ == Phase::pending;
      phase_ = Phase::abandoned;
      if (first) return true;
      opened = std::move(pipe_);
    }
    if (opened) opened->cancel_io();
    return false;
  }

 private:
  enum class Phase { pending, opened, abandoned };
  std::mutex mutex_;
  Phase phase_ = Phase::pending;
  std::shared_ptr<platform::DaemonPipe> pipe_;
};

}  // namespace kavel::ipc
