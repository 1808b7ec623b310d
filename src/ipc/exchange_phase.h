#pragma once
// Who got there first: a worker about to write on a pipe it just opened, or its caller giving up.

#include <atomic>

namespace kavel::ipc {

class ExchangePhase {
 public:
  // The worker, right after the pipe opened and before anything is written: false when the caller
  // has already given up, and then nothing may be written.
  bool open() { return move(Phase::pending, Phase::opened); }
  // The caller, when its wait ran out: false when the worker had opened the pipe first.
  bool abandon() { return move(Phase::pending, Phase::abandoned); }

 private:
  enum class Phase { pending, opened, abandoned };
  bool move(Phase from, Phase to) { return phase_.compare_exchange_strong(from, to); }
  std::atomic<Phase> phase_{Phase::pending};
};

}  // namespace kavel::ipc
