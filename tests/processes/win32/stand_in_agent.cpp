// A stand-in agent process: it does nothing but wait to be ended, so that tests can give it any
// command line and working folder. " --spawn <command line>" first starts that command line as its
// child, as a terminal starts the agent it hosts.
#include <windows.h>

#include <string>

int main() {
  const std::wstring line = ::GetCommandLineW();
  const std::wstring::size_type at = line.find(L" --spawn ");
  if (at != std::wstring::npos) {
    std::wstring child = line.substr(at + 9);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, child.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != 0) {
      ::CloseHandle(info.hThread);
      ::CloseHandle(info.hProcess);
    }
  }
  // Tests end it long before; the limit only keeps a crashed test from leaving it behind for good.
  ::Sleep(60000);
  return 0;
}
