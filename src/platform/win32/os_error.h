#pragma once
// GetLastError() to our own error value, with the system's message text. Win32 backend only.

#include <windows.h>

#include <string>

#include "util/result.h"

namespace kavel::platform::win32 {

// The system's message for an error code alone; system_message adds the code.
std::string system_text(DWORD code);
std::string system_message(DWORD code);
inline Error last_error() { return Error{system_message(::GetLastError())}; }
inline Error os_error(DWORD code) { return Error{system_message(code)}; }

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Closes a kernel handle once; null and INVALID_HANDLE_VALUE alike mean "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kavel::platform::win32
