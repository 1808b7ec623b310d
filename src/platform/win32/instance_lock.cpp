#include "platform/instance_lock.h"

#include <windows.h>


#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

HANDLE as_handle(long long value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

}  // namespace

// No namespace prefix: the name is per logon session, so each user's desktop has its own notch.
Result<InstanceLock::Claim> InstanceLock::claim(std::string_view name) {
  const std::wstring wide = win32::widen(name);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  if (mutex == nullptr) return win32::last_error();
  Claim claim;
  claim.existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  claim.lock = InstanceLock(static_cast<long long>(reinterpret_cast<std::intptr_t>(mutex)));
  return claim;
}

void InstanceLock::close_marker(long long handle) { ::CloseHandle(as_handle(handle)); }

}  // namespace kavel::platform
