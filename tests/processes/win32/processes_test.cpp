/*
 * Tests the platform process layer against real child processes on Windows. Children copies one
 * helper program under several executable names into a temporary folder for each test, then starts
 * those copies with exact command lines and working folders. Its destructor terminates and waits
 * for every child it started, so the tests can query ProcessTable, read_working_folder and
 * end_process against known ids. The ProcessTable tests check which record fields a refresh fills
 * for the options it is given, and that a later refresh with no options leaves them empty again.
 * The last test compares split_windows_command_line with the system's CommandLineToArgvW.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "../found_agents.h"
#include "monitor/proc_scan.h"
#include "platform/command_line.h"
#include "platform/processes.h"
#include "platform/win32/os_error.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using monitor::ProcScan;
using V = std::vector<std::string>;
using win32::UniqueHandle;

fs::path own_executable() {
  // A null module names this test executable. The call returns the count of characters written
  // without the terminator, so resizing to it drops the zero padding; a failure returns 0 and
  // gives an empty path.
  std::wstring buf(32768, L'\0');
  buf.resize(::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return fs::path(buf);
}

// Copies of the stand-in agent under agents' names in a folder of their own, and the children started
// from them; every child still running is ended when the test ends.
class Children {
 public:
  Children() {
    // The process id and the test name keep concurrent test processes and successive tests out of
    // each other's folders.
    root_ = fs::temp_directory_path() / ("kavel-processes-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run with the same id and test name, since copy_file with
    // default options fails when the target already exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    for (const char* name : {"claude.exe", "codex.exe", "opencode.exe", "alacritty.exe"}) {
      // Each copy gets its own file name, so the process table reports that name as the image name
      // of the child started from it.
      fs::copy_file(own_executable().parent_path() / KAVEL_STAND_IN_AGENT, program(name));
    }
  }
  // Each child is terminated and waited for up to 5 s, because Windows will not delete the image
  // of a running process and remove_all would then leave the copies behind.
  ~Children() {
    for (UniqueHandle& h : started_) {
      ::TerminateProcess(h.get(), 1);
      ::WaitForSingleObject(h.get(), 5000);
    }
    started_.clear();
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path program(std::string_view name) const { return root_ / "bin" / name; }
  // Creates the subfolder on first use; later calls return the same path.
  fs::path folder(std::string_view name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  // The quotes keep a program path containing spaces together as one argument when the line is
  // split.
  std::string quoted(std::string_view name) const { return "\"" + path_to_utf8(program(name)) + "\""; }

  // Starts the command line `line` in `cwd`, exactly as written.
  ProcessId start(const std::string& line, const fs::path& cwd) {
    // CreateProcessW may write into its command line buffer, so the buffer must be a writable wide
    // string. With a null application name, the first token of the line picks the program.
    std::wstring command = win32::widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                         &info) == 0) {
      throw std::runtime_error("CreateProcessW failed: " + win32::last_error().message);
    }
    ::CloseHandle(info.hThread);
    // Handles are kept in start order; handle(i) indexes by that order.
    started_.emplace_back(info.hProcess);
    ::WaitForInputIdle(info.hProcess, 2000);
    return info.dwProcessId;
  }

  HANDLE handle(std::size_t i) const { return started_[i].get(); }

 private:
  fs::path root_;
  std::vector<UniqueHandle> started_;
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

TEST(ProcessTable, ReadsAChildsNameArgumentsParentImageAndSession) {
  Children children;
  const fs::path work = children.folder("work app");
  // Each argument checks one splitting rule. The escaped quotes in "\"Fix login\"" yield "Fix
  // login" with its quotes kept. In a\\b the backslashes do not precede a quote, so both stay. The
  // pair "" yields an empty argument. The UTF-8 bytes after caf check the wide-to-UTF-8
  // conversion.
  const ProcessId pid = children.start(children.quoted("claude.exe") +
                                           R"( --resume "C:\Users\Ana Maria\.claude\projects\C--w\a.jsonl")"
                                           R"( --name "\"Fix login\"" a\\b "" caf)" "\xC3\xA9",
                                       work);

  ProcessTable table;
  // Every optional field is requested, so each one can be checked for this child.
  table.refresh({.arguments = true, .image_paths = true, .logon_sessions = true, .owners = true});
  const ProcessRecord* p = table.find(pid);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->foreign);  // our own child, in our session, with our token
  EXPECT_EQ(p->name, "claude.exe");
  // The first element is the program path as written, with the surrounding quotes removed by the
  // split.
  EXPECT_EQ(p->arguments, (V{path_to_utf8(children.program("claude.exe")), "--resume",
                             R"(C:\Users\Ana Maria\.claude\projects\C--w\a.jsonl)", "--name", R"("Fix login")",
                             R"(a\\b)", "", "caf\xC3\xA9"}));
  EXPECT_EQ(p->parent, current_process_id());
  ASSERT_TRUE(p->image_path);
  EXPECT_TRUE(same_file(*p->image_path, children.program("claude.exe"))) << path_to_utf8(*p->image_path);
  EXPECT_EQ(p->logon_session, current_logon_session());

  // The folder comes without its trailing backslash.
  const std::optional<std::string> folder = read_working_folder(pid);
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->back(), '\\');
  EXPECT_TRUE(same_file(path_from_utf8(*folder), work)) << *folder;

  // A refresh with no options still lists the process but leaves arguments and image path empty,
  // so nothing carries over from the earlier refresh.
  table.refresh({});
  ASSERT_NE(table.find(pid), nullptr);
  EXPECT_TRUE(table.find(pid)->arguments.empty());
  EXPECT_FALSE(table.find(pid)->image_path);
}

// A refresh that looks into the processes a name may make agents reads nothing more of any other: no
// argument list, no owner.
TEST(ProcessTable, OnlyTheProcessesTheQueryNamesAreLookedInto) {
  Children children;
  const fs::path work = children.folder("work");
  const ProcessId agent = children.start(children.quoted("claude.exe") + " --name Fix", work);
  const ProcessId other = children.start(children.quoted("alacritty.exe") + " --name Fix", work);
  ProcessTable table;
  // look_into limits what the refresh reads to records that could_be_agent accepts. The other copy
  // still gets its name and parent, but no argument list.
  table.refresh({.arguments = true, .owners = true, .look_into = monitor::could_be_agent});
  ASSERT_NE(table.find(agent), nullptr);
  ASSERT_NE(table.find(other), nullptr);
  EXPECT_EQ(table.find(agent)->arguments, (V{path_to_utf8(children.program("claude.exe")), "--name", "Fix"}));
  EXPECT_EQ(table.find(other)->name, "alacritty.exe");
  EXPECT_EQ(table.find(other)->parent, current_process_id());
  EXPECT_TRUE(table.find(other)->arguments.empty());
}

// The creation time, as a time of day: between the moments before and after the child was started. Read
// only when asked for.
TEST(ProcessTable, ReadsWhenAProcessStartedWhenAsked) {
  Children children;
  const auto unix_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t before = unix_ms();
  const ProcessId pid = children.start(children.quoted("claude.exe"), children.folder("w"));
  const std::int64_t after = unix_ms();
  ProcessTable table;
  table.refresh({.start_times = true});
  const ProcessRecord* child = table.find(pid);
  ASSERT_NE(child, nullptr);
  // A start time read here carries milliseconds since the epoch and no boot-tick value.
  ASSERT_TRUE(child->start && child->start->unix_ms);
  EXPECT_FALSE(child->start->boot_ticks);
  // The system clock's own steps may put the two readings a few milliseconds apart.
  EXPECT_GE(*child->start->unix_ms, before - 50);
  EXPECT_LE(*child->start->unix_ms, after + 50);

  table.refresh({});
  // Without start_times, the next refresh leaves start empty.
  EXPECT_FALSE(table.find(pid)->start);
}

TEST(ProcessTable, AnEndedProcessIsGone) {
  Children children;
  const ProcessId pid = children.start(children.quoted("codex.exe"), children.folder("w"));
  ASSERT_TRUE(end_process(pid).ok());
  // Handle 0 is this test's only child. WAIT_OBJECT_0 shows it had exited within 5 s before the
  // table is read.
  ASSERT_EQ(::WaitForSingleObject(children.handle(0), 5000), WAIT_OBJECT_0);

  ProcessTable table;
  table.refresh({.arguments = true});
  EXPECT_EQ(table.find(pid), nullptr);
  EXPECT_FALSE(read_working_folder(pid));
}

TEST(ScanProcesses, FindsTheAgentsAmongRealProcesses) {
  Children children;
  StartedAgents a;
  a.app = children.folder("app");
  a.other = children.folder("other");
  a.transcript = R"(C:\Users\Ana\.claude\projects\C--work-app\0b7c-Fix.jsonl)";  // never opened, only compared
  a.named = children.start(children.quoted("claude.exe") + " --resume \"" + a.transcript +
                               R"(" --name "\"Fix login\"" --permission-mode plan)",
                           a.app);
  a.unnamed = children.start(children.quoted("claude.exe") + " --permission-mode acceptEdits", a.other);
  a.codex = children.start(children.quoted("codex.exe"), a.app);
  a.worker = children.start(children.quoted("opencode.exe") + " --type=worker", a.app);
  // The helper's --spawn option makes it start the quoted command line as its own child. That
  // child is not in started_, so the destructor will not end it, which is why the test ends it at
  // the next steps.
  a.terminal = children.start(
      children.quoted("alacritty.exe") + " --spawn " + children.quoted("claude.exe") + " --name Hosted", a.other);

  ProcessTable table;
  ProcScan scan;
  // A result of 0 means the hosted child was not found, and the assertion below fails the test.
  const ProcessId hosted = scan_until_hosted(table, scan, a.terminal);
  ASSERT_NE(hosted, 0u);
  ASSERT_TRUE(end_process(hosted).ok());
  expect_found(scan, a, hosted);
}

// The system's own splitter agrees with ours (its special case, an empty line giving the caller's own
// program name, aside).
TEST(SplitWindowsCommandLine, AgreesWithCommandLineToArgvW) {
  // The lines cover backslashes before quotes, doubled quotes inside and outside quoted runs,
  // leading spaces, empty arguments and a quote inside the program path.
  const wchar_t* lines[] = {
      LR"(p a\\\"b c)", LR"(p "a""b c")", LR"(p a"b"" c d)", LR"(p """" x)", LR"("C:\dir\"x y)",
      LR"(  prog a)",   LR"(p "a\""b" c)", LR"(p d"e f"g h)", LR"(p "" "")",  LR"(p a\\\\"b c" d)",
  };
  for (const wchar_t* line : lines) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(line, &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::u16string> system;
    // wchar_t is 16 bits wide on Windows, so the system's strings are reinterpreted as char16_t
    // for comparison.
    for (int i = 0; i < argc; ++i) system.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    ::LocalFree(argv);
    EXPECT_EQ(split_windows_command_line(reinterpret_cast<const char16_t*>(line)), system) << win32::narrow(line);
  }
}

}  // namespace
}  // namespace kavel::platform
