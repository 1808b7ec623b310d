#pragma once
// Threads whose stack size matters.

#include <cstddef>
#include <functional>

#include "util/result.h"

namespace kavel::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits until it has finished.
// Fails, without running `body`, when the thread cannot be created; the error carries the system's text.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace kavel::platform
