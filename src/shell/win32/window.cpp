/*
 * Implements Win32Window's queries and changes on its HWND, plus helpers that read monitor records
 * and thread DPI awareness. Logical sizes and positions from callers are turned into physical
 * pixels with the window's current DPI over a base of 96. Most methods first call alive(), so a
 * destroyed window yields an error that names the window rather than a bare Win32 failure.
 */
#include "shell/win32/window.h"

#include <shellscalingapi.h>

#include <cmath>

#include "platform/win32/os_error.h"

namespace kavel::shell::win32 {
namespace {

// The DPI at which one logical unit is one pixel. For example, 144 DPI gives a scale of 1.5.
constexpr double kBaseDpi = 96.0;

Result<Monitor> monitor_record(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return platform::win32::last_error();
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (const HRESULT hr = ::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y); FAILED(hr)) {
    return platform::win32::os_error(static_cast<DWORD>(hr));
  }
  Monitor m;
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  // The size is taken from rcMonitor, the whole monitor, not rcWork, the area left beside the
  // taskbar.
  m.size = {static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  // Only the horizontal DPI sets the factor. For example, 120 DPI gives 1.25.
  m.scale_factor = dpi_x / kBaseDpi;
  return m;
}

Result<std::optional<Monitor>> optional_monitor(HMONITOR monitor) {
  // A null monitor yields an empty optional rather than an error.
  if (monitor == nullptr) return std::optional<Monitor>{};
  auto m = monitor_record(monitor);
  if (!m) return m.error();
  return std::optional<Monitor>(*m);
}

// Rounds to the nearest pixel. For example, 100 logical units at 144 DPI give 150, and 101 at 120
// DPI give 126.25, which rounds to 126.
int to_physical(double logical, UINT dpi) { return static_cast<int>(std::lround(logical * dpi / kBaseDpi)); }

}  // namespace

Status Win32Window::alive() const {
  // IsWindow catches a handle whose window has already been destroyed.
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return make_error("the window \"" + label_ + "\" is gone");
  return Status::success();
}

Result<double> Win32Window::scale_factor() {
  if (auto ok = alive(); !ok) return ok.error();
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  // GetDpiForWindow returns zero when it fails, so zero is the error signal here.
  if (dpi == 0) return platform::win32::last_error();
  return dpi / kBaseDpi;
}

Result<PhysicalSize> Win32Window::outer_size() {
  RECT r{};
  if (!::GetWindowRect(hwnd_, &r)) return platform::win32::last_error();
  return PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)};
}

Result<PhysicalPosition> Win32Window::outer_position() {
  RECT r{};
  if (!::GetWindowRect(hwnd_, &r)) return platform::win32::last_error();
  return PhysicalPosition{r.left, r.top};
}

Result<std::optional<Monitor>> Win32Window::current_monitor() {
  if (auto ok = alive(); !ok) return ok.error();
  return optional_monitor(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
}

Result<std::optional<Monitor>> Win32Window::primary_monitor() {
  // The primary monitor is the one whose top-left corner is the virtual screen's origin.
  return optional_monitor(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Result<bool> Win32Window::is_visible() {
  if (auto ok = alive(); !ok) return ok.error();
  return ::IsWindowVisible(hwnd_) != FALSE;
}

Result<bool> Win32Window::is_minimized() {
  if (auto ok = alive(); !ok) return ok.error();
  return ::IsIconic(hwnd_) != FALSE;
}

Status Win32Window::set_size(LogicalSize size) {
  if (auto ok = alive(); !ok) return ok;
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  if (dpi == 0) return platform::win32::last_error();
  // The size given is the client area's; the frame, if the window has one, comes on top.
  RECT r{0, 0, to_physical(size.width, dpi), to_physical(size.height, dpi)};
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  // Grows the client rectangle by the frame and caption for this style at this DPI; FALSE means
  // the window has no menu bar. For example, a 0,0 to 800,600 client rectangle becomes larger by
  // the frame on each side.
  if (!::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi)) return platform::win32::last_error();
  // Only the size changes: NOMOVE keeps the position, while NOZORDER and NOACTIVATE keep the
  // stacking order and the focus.
  if (!::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return platform::win32::last_error();
  }
  return Status::success();
}

Status Win32Window::set_position(LogicalPosition position) {
  if (auto ok = alive(); !ok) return ok;
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  if (dpi == 0) return platform::win32::last_error();
  // The position is scaled by the DPI of the monitor the window is on now, not the one it moves
  // to.
  if (!::SetWindowPos(hwnd_, nullptr, to_physical(position.x, dpi), to_physical(position.y, dpi), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
    return platform::win32::last_error();
  }
  return Status::success();
}

Status Win32Window::show() {
  if (auto ok = alive(); !ok) return ok;
  ::ShowWindow(hwnd_, SW_SHOW);  // gives the previous visibility, not an error
  return Status::success();
}

Status Win32Window::unminimize() {
  if (auto ok = alive(); !ok) return ok;
  ::ShowWindow(hwnd_, SW_RESTORE);
  return Status::success();
}

Status Win32Window::set_always_on_top(bool on_top) {
  if (auto ok = alive(); !ok) return ok;
  // ASYNCWINDOWPOS posts the change when the window belongs to another thread, so this call does
  // not wait on that thread.
  if (!::SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE)) {
    return platform::win32::last_error();
  }
  return Status::success();
}

Result<platform::NativeWindow> Win32Window::native_handle() {
  if (auto ok = alive(); !ok) return ok.error();
  // The handle travels as an integer so the platform type need not include windows.h.
  return platform::NativeWindow::win32(reinterpret_cast<std::uintptr_t>(hwnd_));
}

bool per_monitor_dpi_aware() {
  // Reads the calling thread's awareness, so the answer applies to windows that thread creates.
  // Both per-monitor versions report DPI_AWARENESS_PER_MONITOR_AWARE.
  const DPI_AWARENESS awareness = ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext());
  return awareness == DPI_AWARENESS_PER_MONITOR_AWARE;
}

}  // namespace kavel::shell::win32
