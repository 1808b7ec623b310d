// The foreground hook against windows of other processes (the tool and editor programs beside this
// test), brought to the front.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/foreground_hook.h"
#include "foreground/watching.h"
#include "platform/foreground.h"
#include "platform/win32/os_error.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HookRunning;
using testing::Watching;
using win32::UniqueHandle;

// Asks for the path of the running test executable, trims the buffer to the length returned, and
// puts `name` in the same folder; if the call fails, the length is 0 and the path is just `name`.
fs::path beside_test(const wchar_t* name) {
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf).parent_path() / name;
}

// Processes started by a test, ended with it.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  // Ends each process that is still running when the test ends, waiting up to five seconds for
  // each one.
  ~Children() {
    for (UniqueHandle& h : started_) {
      ::TerminateProcess(h.get(), 1);
      ::WaitForSingleObject(h.get(), 5000);
    }
  }

  ProcessId start(const fs::path& program, const std::wstring& arguments = L"") {
    // The program path is quoted so a folder with spaces stays one argument; the arguments follow
    // after one space, if there are any.
    std::wstring line = L"\"" + program.wstring() + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The command line is passed as writable memory because CreateProcessW may change the buffer
    // it receives.
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) == 0) {
      ADD_FAILURE() << "cannot start " << path_to_utf8(program) << ": " << win32::last_error().message;
      return 0;
    }
    ::CloseHandle(info.hThread);
    started_.emplace_back(info.hProcess);
    return info.dwProcessId;
  }

  // Starts the program and waits for it to end on its own, successfully.
  ProcessId run(const fs::path& program, const std::wstring& arguments) {
    // A pid of 0 means start already recorded a failure, so there is nothing to wait for.
    const ProcessId pid = start(program, arguments);
    if (pid == 0) return 0;
    HANDLE h = started_.back().get();
    // The exit code starts nonzero, so it can only count as success if GetExitCodeProcess really
    // reports 0.
    DWORD code = 1;
    EXPECT_EQ(::WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(::GetExitCodeProcess(h, &code) != 0 && code == 0) << path_to_utf8(program) << " failed";
    return pid;
  }

 private:
  std::vector<UniqueHandle> started_;
};

class ForegroundWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine is detected by ntdll exporting wine_get_version; Wine's windows need an X server, so
    // without DISPLAY the test is skipped.
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    if (wine && ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
      GTEST_SKIP() << "no display: set DISPLAY to an X server (scripts/test starts Xvfb) to run the window tests";
    }
  }

  const fs::path tool_ = beside_test(L"tool.exe");
  const fs::path editor_ = beside_test(L"editor.exe");
};

TEST_F(ForegroundWindows, ReportsTheOwnerOfAWindowInFrontButNeverThisProcessOrAPartOfAWindow) {
  ForegroundSource source;
  Watching watching(source);
  Children children;
  const ProcessId first = children.start(tool_);
  ASSERT_TRUE(watching.seen.wait_for(first, 20s)) << "the hook never reported the tool's window";

  // Everything the hook must ignore is said before the editor comes, so it would be reported first.
  const ProcessId noise = children.run(editor_, L"--noise");
  HWND own = ::CreateWindowExW(0, L"STATIC", L"Kavel", WS_OVERLAPPEDWINDOW, 0, 0, 240, 120, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  ::ShowWindow(own, SW_SHOW);
  ::SetForegroundWindow(own);
  ::NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, own, OBJID_WINDOW, CHILDID_SELF);
  const ProcessId second = children.start(editor_);
  ASSERT_TRUE(watching.seen.wait_for(second, 20s)) << "the hook never reported the editor's window";
  EXPECT_EQ(watching.stop(), ForegroundEnd::ended);
  ::DestroyWindow(own);

  // Every reported entry must be one of the two children; a reported nothing matches neither, so
  // it fails as well.
  for (const std::optional<ProcessId> pid : watching.seen.items()) {
    EXPECT_TRUE(pid == first || pid == second) << pid.value_or(0) << " reported; the noise came from " << noise
                                               << ", this process is " << ::GetCurrentProcessId();
  }
}

TEST_F(ForegroundWindows, ImagePathsAndFileDescriptions) {
  Children children;
  const ProcessId tool = children.start(tool_);
  const std::optional<std::string> path = process_image_path(tool);
  ASSERT_TRUE(path);
  // Windows paths may differ in case, so they are compared while ignoring ASCII case.
  EXPECT_TRUE(text::ascii_iequals(*path, path_to_utf8(tool_))) << *path;

  EXPECT_EQ(file_description(path_to_utf8(editor_)), "  Kavel   test Editor ");
  // The tool has no file description, so the hook's label for it is expected to come from the file
  // name instead.
  EXPECT_EQ(file_description(path_to_utf8(tool_)), std::nullopt);
  EXPECT_EQ(file_description(path_to_utf8(beside_test(L"missing.exe"))), std::nullopt);
}

TEST_F(ForegroundWindows, HookSendsTheApplicationInFrontToThePage) {
  HookRunning running;
  Children children;
  children.start(editor_);
  EXPECT_TRUE(running.payloads.wait_for(R"({"exe":"editor.exe","label":"Kavel test Editor"})", 20s));
  children.start(tool_);
  EXPECT_TRUE(running.payloads.wait_for(R"({"exe":"tool.exe","label":"Tool"})", 20s));
}

}  // namespace
}  // namespace kavel::platform
