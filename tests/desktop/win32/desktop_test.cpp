// The Windows desktop pieces under Wine: the named mutex, windows of a stand-in process, and a relaunch of
// the running executable.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/processes.h"
#include "platform/self.h"
#include "platform/top_windows.h"
#include "platform/win32/os_error.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win32::UniqueHandle;

fs::path stand_in() { return executable_path()->parent_path() / KAVEL_NOTCH_STAND_IN; }

// Every wait in these tests polls through the shared helper and gives up after 20 seconds unless a
// shorter limit is passed.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return kavel::testing::eventually(done, limit);
}

// A stand-in started with this command line tail; its standard output goes to a file; ended at the end.
class StandIn {
 public:
  StandIn(const std::string& args, const fs::path& output) {
    std::wstring line = L"\"" + stand_in().wstring() + L"\" " + win32::widen(args);
    // The output file's handle is made inheritable, and the process is created with inheritance
    // on, so the child writes straight into the file the test later reads.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    out_ = UniqueHandle(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_.get();
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info) == 0) {
      throw std::runtime_error("CreateProcessW failed: " + win32::last_error().message);
    }
    ::CloseHandle(info.hThread);
    process_ = UniqueHandle(info.hProcess);
    pid_ = info.dwProcessId;
  }
  ~StandIn() {
    if (process_.valid()) ::TerminateProcess(process_.get(), 1);
  }
  ProcessId pid() const { return pid_; }
  // Waits at most 20 s; a process still running then reports STILL_ACTIVE as its code, which no
  // test expects.
  int finish() {
    ::WaitForSingleObject(process_.get(), 20000);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    process_.reset();
    // Closing the test's own write handle lets the output file be read with nothing held open by
    // the test.
    out_.reset();
    return static_cast<int>(code);
  }

 private:
  UniqueHandle process_;
  UniqueHandle out_;
  ProcessId pid_ = 0;
};

// Reads in binary, so the bytes stay untranslated; a missing file reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's window whose title begins with `prefix`. The system gives processes windows of its own as
// well (Wine's "Default IME"), listed before or after the stand-in's, so the first one found is not it.
std::optional<TopWindow> window_of(ProcessId pid, std::string_view prefix) {
  for (const TopWindow& w : list_top_windows()) {
    if (w.owner == pid && w.title.starts_with(prefix)) return w;
  }
  return std::nullopt;
}

HWND hwnd(NativeWindow w) { return reinterpret_cast<HWND>(w.value); }
bool topmost(NativeWindow w) { return (::GetWindowLongW(hwnd(w), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

TEST(InstanceLock, ANamedMutexThatExistsWhileAnyHandleIsOpen) {
  // The process id in the name keeps concurrent test runs from sharing one mutex.
  const std::string name = "kavel-desktop-test-" + std::to_string(::GetCurrentProcessId());
  auto first = InstanceLock::claim(name);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_FALSE(first->existed);
  auto second = InstanceLock::claim(name);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->existed);
  first->lock.release();
  // With `second` still holding its handle the name still exists; only after both are released
  // does a fresh claim create it anew.
  EXPECT_TRUE(InstanceLock::claim(name)->existed);
  second->lock.release();
  EXPECT_FALSE(InstanceLock::claim(name)->existed);
}

// The stand-in is a windowed executable like the program, so the copy has standard handles only when they
// are handed to it.
TEST(Relaunch, TheCopyGetsExactlyOneArgumentAndTheStandardHandlesAndTheOutputIsFlushedOnExit) {
  kavel::testing::TempFolder folder;
  const fs::path out = folder / "arguments";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KAVEL_STAND_IN_OUT", out.c_str()));
  StandIn parent("relaunch", folder / "stdout");
  EXPECT_EQ(parent.finish(), 3);
  // The copy renames its `.part` file into place only after writing every line, so once the file
  // exists it is complete.
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  const std::string output = read_all(folder / "stdout");
  // Both processes write to the same file, so either order may come; the absence of anything else
  // shows that no line feed was added and that both writes were flushed.
  EXPECT_TRUE(output == "relaunchedcopy" || output == "copyrelaunched") << output;
  std::vector<std::string> args;
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_TRUE(fs::equivalent(args[0], stand_in())) << args[0];
  EXPECT_EQ(args[1], "--respawn=7");
}

TEST(TopWindows, AHiddenWindowOfAnotherProcessIsListedAndSurfacedThenSentToTheBottom) {
  kavel::testing::TempFolder folder;
  StandIn copy("window Kavel hidden", folder / "stdout");
  std::optional<TopWindow> found;
  // Keeps polling until the title is exactly "Kavel", since a prefix match alone would also accept
  // a longer title.
  ASSERT_TRUE(eventually([&] { return (found = window_of(copy.pid(), "Kavel")) && found->title == "Kavel"; }));
  const NativeWindow notch = found->window;
  EXPECT_TRUE(window_exists(notch));
  EXPECT_EQ(window_owner(notch), copy.pid());
  EXPECT_FALSE(::IsWindowVisible(hwnd(notch)));

  show_on_top(notch);
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(hwnd(notch)) && topmost(notch); }));
  bring_to_foreground(notch);

  send_to_bottom(notch);
  EXPECT_TRUE(eventually([&] { return !topmost(notch); })) << "a topmost window sent to the bottom stops being one";
  EXPECT_TRUE(::IsWindowVisible(hwnd(notch)));

  ASSERT_TRUE(end_process(copy.pid()).ok());
  EXPECT_TRUE(eventually([&] { return !window_exists(notch); }));
}

TEST(TopWindows, LongTitlesAreCutAndHandlesOfNoKindNameNoWindow) {
  kavel::testing::TempFolder folder;
  const std::string long_title(200, 'K');
  StandIn copy("window " + long_title + " shown", folder / "stdout");
  std::optional<TopWindow> found;
  ASSERT_TRUE(eventually([&] { return (found = window_of(copy.pid(), "K")).has_value(); }));
  // A 200-character title comes back cut to 127 characters.
  EXPECT_EQ(found->title, std::string(127, 'K'));
  EXPECT_FALSE(window_exists(NativeWindow{}));
  // The same number tagged as an X11 handle names no window, so the kind counts as well as the
  // value.
  EXPECT_FALSE(window_exists(NativeWindow::x11(found->window.value)));
  EXPECT_EQ(window_owner(NativeWindow{}), std::nullopt);
}

}  // namespace
}  // namespace kavel::platform
