// Stands in for a copy of the program in the desktop tests.
//   notch_stand_in window <title> hidden|shown   a top-level window with that title
//   notch_stand_in relaunch                       starts a copy of itself with "--respawn=7", exits with 3
//   notch_stand_in --respawn=<n>                  (the copy) writes "copy" to its standard output, then its
//                                                 arguments to %KAVEL_STAND_IN_OUT%

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/self.h"
#include "util/paths.h"

namespace {

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return ::DefWindowProcW(hwnd, msg, wp, lp); }

int show_window(const std::string& title, bool shown) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KavelNotchStandIn";
  ::RegisterClassW(&wc);
  const std::u16string wide = kavel::utf8_to_utf16(title);
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, reinterpret_cast<const wchar_t*>(wide.c_str()),
                                WS_OVERLAPPEDWINDOW, 100, 100, 200, 80, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 2;
  if (shown) ::ShowWindow(hwnd, SW_SHOWNORMAL);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> args = kavel::platform::program_arguments();
  if (args.size() >= 2 && std::string_view(args[1]).starts_with("--respawn=")) {
    const char* out = std::getenv("KAVEL_STAND_IN_OUT");
    if (out == nullptr) return 4;
    // Before the arguments file, so that the test finds it once that file is there.
    std::fputs("copy", stdout);
    std::fflush(stdout);
    const std::string part = std::string(out) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) return 6;
    for (const std::string& a : args) std::fprintf(file, "%s\n", a.c_str());
    std::fclose(file);
    ::MoveFileExA(part.c_str(), out, MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  if (args.size() == 2 && args[1] == "relaunch") {
    if (!kavel::platform::start_copy_of_self("--respawn=7")) return 5;
    std::fputs("relaunched", stdout);  // no line feed: exit_now must still flush it
    kavel::platform::exit_now(3);
  }
  if (args.size() == 4 && args[1] == "window") return show_window(args[2], args[3] == "shown");
  return 1;
}
