/*
 * Lists and moves the desktop's top-level windows through Win32, with each handle carried as a
 * NativeWindow. list_top_windows enumerates every top-level window with its owning process and
 * title. The other functions act on one handle and do nothing, or report nothing, when the
 * NativeWindow is not a Win32 one. show_on_top and send_to_bottom ask for asynchronous placement
 * without activation, while bring_to_foreground does activate.
 */
#include "platform/top_windows.h"

#include <windows.h>

#include "util/paths.h"

namespace kavel::platform {
namespace {

// A title longer than 127 UTF-16 units comes back cut short, since GetWindowTextW keeps one unit
// for the terminating null.
constexpr int kTitleUnits = 128;

// Null for a non-Win32 window, which every caller below treats as no window at all.
HWND hwnd_of(NativeWindow window) {
  return window.is_win32() ? reinterpret_cast<HWND>(window.value) : nullptr;
}

// EnumWindows callback whose param is the output vector; no window is filtered out by visibility
// or owner.
BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<TopWindow>*>(param);
  TopWindow w;
  w.window = NativeWindow::win32(reinterpret_cast<std::uintptr_t>(hwnd));
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  w.owner = owner;
  wchar_t title[kTitleUnits];
  const int n = ::GetWindowTextW(hwnd, title, kTitleUnits);
  // n is 0 for an untitled window or on failure, and either way the title stays empty.
  if (n > 0) w.title = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(title), static_cast<std::size_t>(n)));
  out->push_back(std::move(w));
  return TRUE;  // every window, whatever it is
}

}  // namespace

std::vector<TopWindow> list_top_windows() {
  std::vector<TopWindow> out;
  ::EnumWindows(&collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

bool window_exists(NativeWindow window) {
  HWND hwnd = hwnd_of(window);
  return hwnd != nullptr && ::IsWindow(hwnd) != FALSE;
}

std::optional<ProcessId> window_owner(NativeWindow window) {
  HWND hwnd = hwnd_of(window);
  if (hwnd == nullptr) return std::nullopt;
  DWORD owner = 0;
  // GetWindowThreadProcessId returns 0 for a handle that is no longer a window, so a stale handle
  // gives nullopt rather than process 0.
  if (::GetWindowThreadProcessId(hwnd, &owner) == 0) return std::nullopt;
  return owner;
}

// Shows the window without activating it and moves it into the topmost band, keeping its position
// and size; both calls return before the window's thread has acted on them.
void show_on_top(NativeWindow window) {
  HWND hwnd = hwnd_of(window);
  if (hwnd == nullptr) return;
  ::ShowWindowAsync(hwnd, SW_SHOWNOACTIVATE);
  ::SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_ASYNCWINDOWPOS | SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void bring_to_foreground(NativeWindow window) {
  if (HWND hwnd = hwnd_of(window); hwnd != nullptr) ::SetForegroundWindow(hwnd);
}

// HWND_BOTTOM also takes a topmost window out of the topmost band.
void send_to_bottom(NativeWindow window) {
  HWND hwnd = hwnd_of(window);
  if (hwnd == nullptr) return;
  ::SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

}  // namespace kavel::platform
