#include "platform/thread.h"

#include <windows.h>

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

DWORD WINAPI thread_main(LPVOID arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  // A reservation, so the whole stack is address space set aside rather than memory committed up front.
  win32::UniqueHandle thread(
      ::CreateThread(nullptr, stack_bytes, &thread_main, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return win32::last_error();
  ::WaitForSingleObject(thread.get(), INFINITE);
  return Status::success();
}

}  // namespace kavel::platform
