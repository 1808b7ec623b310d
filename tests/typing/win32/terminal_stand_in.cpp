// A stand-in terminal for the typing tests: `terminal LOG` shows a window of class "mintty" titled
// "kavel-terminal" and another titled "kavel-other", starts itself again as `agent` (the stand-in agent,
// which only waits), and appends every key and character message its terminal window gets to LOG, one
// line each: "down SCAN EXT" and "up SCAN EXT" (the scan code and extended flag of a key message), "char UNIT"
// (hex). `terminal LOG HOST COUNT` starts COUNT tabs instead of the one agent, each as Windows Terminal runs
// a tab: HOST (a copy of this program under a console host's name) started as `host`, which starts the
// agent under it.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

FILE* g_log = nullptr;

LRESULT CALLBACK terminal_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const unsigned scan = (static_cast<unsigned long>(lp) >> 16) & 0xFFu;
  const unsigned ext = (static_cast<unsigned long>(lp) >> 24) & 1u;
  switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      std::fprintf(g_log, "down %02X %u\n", scan, ext);
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      std::fprintf(g_log, "up %02X %u\n", scan, ext);
      break;
    case WM_CHAR:
      std::fprintf(g_log, "char %04X\n", static_cast<unsigned>(wp));
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
  std::fflush(g_log);
  return 0;
}

HWND make_window(const wchar_t* cls, const wchar_t* title, WNDPROC proc, int x) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  ::RegisterClassW(&wc);
  HWND hwnd = ::CreateWindowExW(0, cls, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, 100, 300, 200, nullptr, nullptr,
                                wc.hInstance, nullptr);
  ::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

bool start(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) == 0) {
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc >= 2 && std::wstring(argv[1]) == L"agent") {
    ::Sleep(INFINITE);
    return 0;
  }
  if (argc == 3 && std::wstring(argv[1]) == L"host") {
    if (!start(L"\"" + std::wstring(argv[2]) + L"\" agent")) return 4;
    ::Sleep(INFINITE);
    return 0;
  }
  if ((argc != 3 && argc != 5) || std::wstring(argv[1]) != L"terminal") return 2;
  g_log = ::_wfopen(argv[2], L"ab");
  if (g_log == nullptr) return 3;

  make_window(L"mintty", L"kavel-terminal", &terminal_proc, 100);
  make_window(L"KavelOther", L"kavel-other", &::DefWindowProcW, 500);

  const std::wstring self = L"\"" + std::wstring(argv[0]) + L"\"";
  if (argc == 3) {
    if (!start(self + L" agent")) return 4;
  } else {
    for (int tab = 0; tab < ::_wtoi(argv[4]); ++tab) {
      if (!start(L"\"" + std::wstring(argv[3]) + L"\" host " + self)) return 4;
    }
  }

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
