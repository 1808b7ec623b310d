#include <windows.h>

#include "platform/threads.h"
#include "platform/win32/os_error.h"

namespace kavel::platform {

void name_current_thread(std::string_view name) {
  // SetThreadDescription came with Windows 10 version 1607 and the import library may not carry it,
  // so it is looked up when it is there.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
  if (proc == nullptr) return;
  const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(proc));
  const std::wstring wide = win32::widen(name);
  set_description(::GetCurrentThread(), wide.c_str());
}

}  // namespace kavel::platform
