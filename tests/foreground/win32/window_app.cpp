// A window in a process of its own for the foreground tests (the hook never reports the process that
// installed it).
//   tool            brings its window to the front and says so every 100 ms until it is ended
//   tool --noise    says only what the hook must ignore (a part of a window, no window), then exits
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool noise = argc > 1 && std::wcscmp(argv[1], L"--noise") == 0;
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Kavel foreground test", WS_OVERLAPPEDWINDOW, 0, 0, 240, 120,
                                  nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 2;
  if (noise) {
    ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_CLIENT, CHILDID_SELF);
    ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_WINDOW, 1);
    ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, nullptr, OBJID_WINDOW, CHILDID_SELF);
    return 0;
  }
  ::ShowWindow(window, SW_SHOW);
  ::SetForegroundWindow(window);
  // Wine does not announce foreground changes, so the window announces its own, as Windows does; again
  // and again, since the test cannot know when its hook starts listening.
  ::SetTimer(window, 1, 100, nullptr);
  const ULONGLONG give_up = ::GetTickCount64() + 60000;
  MSG msg;
  while (::GetTickCount64() < give_up && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_WINDOW, CHILDID_SELF);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
