/*
 * Runs a callable on a new POSIX thread with the requested stack size and blocks until it
 * finishes, turning a failing pthread return code into an error Status.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include "platform/linux/os_error.h"

namespace kavel::platform {
namespace {

void* thread_main(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return linux_os::errno_error(rc);
  const int rc_size = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc_size != 0) {
    pthread_attr_destroy(&attr);
    return linux_os::errno_error(rc_size);
  }
  pthread_t thread;
  // Passing &body is sound here because the join below waits for the thread before this function
  // returns and body goes out of scope.
  const int rc = pthread_create(&thread, &attr, &thread_main, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return linux_os::errno_error(rc);
  pthread_join(thread, nullptr);
  return Status::success();
}

}  // namespace kavel::platform
