/*
 * Switches off the system's corner rounding for one window through DwmSetWindowAttribute, with the
 * attribute and its value given as plain numbers. A non-Win32 window fails without any call.
 */
#include "platform/window_style.h"

#include <dwmapi.h>

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

// Windows 11 values; mingw's dwmapi.h predates them.
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kDoNotRound = 1;               // DWMWCP_DONOTROUND

}  // namespace

Status disable_corner_rounding(NativeWindow window) {
  if (!window.is_win32()) return make_error("not a Win32 window");
  const DWORD value = kDoNotRound;
  const HRESULT hr = ::DwmSetWindowAttribute(reinterpret_cast<HWND>(window.value), kWindowCornerPreference, &value,
                                             sizeof value);
  // A system that does not know the attribute fails the call, and that HRESULT is what the caller
  // gets back.
  if (FAILED(hr)) return win32::os_error(static_cast<DWORD>(hr));
  return Status::success();
}

}  // namespace kavel::platform
