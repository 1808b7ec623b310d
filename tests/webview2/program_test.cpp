// The real Windows program under Wine against the stand-in runtime library, found through registry
// entries this test writes: start-up, the page's road through the bridge, the notch window, the single
// instance and the watchdog; and without a runtime, the line, the box and exit code 101.

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/os_error.h"
#include "shell/webview2/runtime.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "webview2/test_support.h"

namespace kavel::shell::webview2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::UniqueHandle;
using kavel::testing::eventually;
using namespace testing;




// Splits on LF only and keeps any CR. A final newline adds no empty line and empty text gives
// none, so "a\nb\n" yields {"a","b"} and a log holding one terminated line counts as one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Deletes kStableKey under HKLM and HKCU in both the 32-bit and 64-bit views, with results
// unchecked so a missing key is fine; no entry from an earlier case is then found. Given a folder,
// it writes that folder as the kRuntimeValue string under HKCU in the 32-bit view.
void set_runtime_entry(const std::optional<std::wstring>& folder) {
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) ::RegDeleteKeyExW(root, kStableKey.c_str(), view, 0);
  }
  if (!folder) return;
  HKEY k = nullptr;
  // ASSERT_EQ returns from this void helper on failure; the string written next counts its
  // terminating null, (size + 1) * sizeof(wchar_t) bytes.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kStableKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(k, kRuntimeValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                   static_cast<DWORD>((folder->size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

// A started process and its id; the handle stays empty and pid 0 when start_program could not
// start it.
struct Child {
  UniqueHandle process;
  DWORD pid = 0;

  // The exit code, once it has ended within `limit`; nothing otherwise.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
    // A timeout and a failed wait both give nothing; the exit code is read only once the handle is
    // signalled.
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
  }
  // Called after each wait. A zero wait tells a finished child from a running one, and only a
  // running one is terminated with code 9 and waited for up to ten seconds, so no case leaves a
  // process behind.
  void end() const {
    if (!wait(0ms)) {
      ::TerminateProcess(process.get(), 9);
      ::WaitForSingleObject(process.get(), 10000);
    }
  }
};

// The program in `cwd` with this environment changed by `env` (a value of nothing removes the name); its
// standard output and error go to `log`, or, with no log, it has no standard handles at all.
Child start_program(const std::map<std::wstring, std::optional<std::wstring>>& env, const fs::path& cwd,
                    const std::optional<fs::path>& log, const std::wstring& args = L"") {
  // A copy of this process's environment, name to value, which `env` then edits.
  std::map<std::wstring, std::wstring> vars;
  if (LPWCH block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (LPWCH p = block; *p != 0; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // Searching from index 1 keeps names that begin with '=', such as the per-drive current
      // folder entries, whole instead of splitting them at their first character.
      const auto eq = entry.find(L'=', 1);
      if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::wstring block;
  // Each entry ends in a null and a second null ends the block, the layout CreateProcessW reads
  // with CREATE_UNICODE_ENVIRONMENT; the map hands names over in sorted order.
  for (const auto& [name, value] : vars) block += name + L"=" + value + L'\0';
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Set even without a log, so the child gets the zero-initialised null handles rather than
  // inheriting this process's own.
  startup.dwFlags = STARTF_USESTDHANDLES;
  UniqueHandle out;
  if (log) {
    // The handle must be inheritable, and inheritance is switched on below only when there is a
    // log, for the child to write into the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out = UniqueHandle(::CreateFileW(log->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(out.valid());
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
  }
  // Quoting keeps a program path with spaces as one argument; command.data() is passed because
  // CreateProcessW may write into its command-line buffer.
  std::wstring command = L"\"" + program().wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
  PROCESS_INFORMATION info{};
  // Without a log the child is also detached from any console, the desktop-like start the last
  // test relies on.
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, log ? TRUE : FALSE,
                                        CREATE_UNICODE_ENVIRONMENT | (log ? 0 : DETACHED_PROCESS), block.data(),
                                        cwd.c_str(), &startup, &info);
  EXPECT_TRUE(started) << platform::win32::last_error().message;
  Child child;
  if (started) {
    ::CloseHandle(info.hThread);
    child.process = UniqueHandle(info.hProcess);
    child.pid = info.dwProcessId;
  }
  return child;
}

// The top-level window of process `pid` with this title, hidden ones included.
HWND window_of(DWORD pid, const std::wstring& title) {
  // Search reaches the callback through LPARAM; found stays null when no window matches.
  struct Search {
    DWORD pid;
    const std::wstring* title;
    HWND found;
  } search{pid, &title, nullptr};
  ::EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        wchar_t text[128] = {};
        ::GetWindowTextW(h, text, 128);
        // At most 127 characters of each title are compared. Returning FALSE stops EnumWindows at
        // the first match, and EnumWindows does not skip hidden windows.
        if (owner == s->pid && *s->title == text) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The primary monitor contains (0,0), and MONITOR_DEFAULTTOPRIMARY falls back to it anyway;
// rcMonitor is its full area.
RECT primary_monitor() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcMonitor;
}

bool at_top_centre(HWND h) {
  RECT r{};
  if (!::GetWindowRect(h, &r)) return false;
  const RECT m = primary_monitor();
  // Centres are compared doubled to stay in whole numbers, so 2 allows one pixel. On a monitor
  // from 0 to 1920, a window from 860 to 1060 gives 1920 against 1920. The top must match exactly
  // and the width must be positive.
  return r.top == m.top && std::abs((r.left + r.right) - (m.left + m.right)) <= 2 && r.right - r.left > 0;
}

class Program : public ::testing::Test {
 protected:
  // Builds a runtime folder named like a version, holding EBWebView\x64 and a copy of
  // stand_in_library() as kRuntimeLibrary. It writes a config with a stored name under the profile
  // and points the registry entry at the folder; TearDown deletes the entry again.
  void SetUp() override {
    const fs::path folder = temp_.path() / "runtime" / "120.0.2210.91";
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(stand_in_library(), folder / kRuntimeLibrary);
    runtime_ = folder;
    fs::create_directories(profile());
    // A stored name the page's get_config must come back with.
    temp_.write("profile/.config/glimmerdeck/config.json", R"({"name":"Ada Stand-In"})");
    set_runtime_entry(runtime_.wstring());
  }
  void TearDown() override { set_runtime_entry(std::nullopt); }

  fs::path profile() const { return temp_.path() / "profile"; }
  fs::path journal_path() const { return temp_.path() / "journal.txt"; }
  // Reads the file afresh on each call, so polling loops see lines written since the last look.
  std::vector<std::string> journal() const { return lines_of(read_file(journal_path())); }
  // Lines match by prefix: rfind(prefix, 0) looks only at position 0.
  bool journal_has(std::string_view prefix) const {
    const auto lines = journal();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::string journal_line(std::string_view prefix) const {
    for (const std::string& l : journal()) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return {};
  }
  // Gives lines.size() when no line matches, so in EXPECT_LT(index(a), index(b)) a missing `a`
  // fails the check.
  std::size_t journal_index(std::string_view prefix) const {
    const auto lines = journal();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return i;
    }
    return lines.size();
  }

  // USERPROFILE points the program at the fixture's profile and its config, and the journal path
  // and page name go to the loaded library. The three values of nothing remove inherited variables
  // that would change the data folder, the browser folder or the background colour.
  std::map<std::wstring, std::optional<std::wstring>> env(const wchar_t* page) const {
    return {{L"USERPROFILE", profile().wstring()},
            {L"KAVEL_STAND_IN_JOURNAL", journal_path().wstring()},
            {L"KAVEL_STAND_IN_PAGE", std::wstring(page)},
            {kUserDataFolderVariable, std::nullopt},
            {kBrowserFolderVariable, std::nullopt},
            {L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", std::nullopt}};
  }

  kavel::testing::TempFolder temp_;
  fs::path runtime_;
};

TEST_F(Program, StartsThePageAndTakesItsWholeRoadThroughTheBridge) {
  temp_.write("profile/.config/glimmerdeck/config.json", R"({"name":"Ada Stand-In","theme":"dark"})");
  const fs::path log = temp_.path() / "stderr.txt";
  const Child child = start_program(env(L"road"), profile(), log);
  // Two minutes for the whole page road; end() then clears a child still running before the
  // asserts below can return.
  const auto code = child.wait(120s);
  child.end();
  ASSERT_TRUE(code.has_value()) << "still running; journal:\n" << read_file(journal_path());
  EXPECT_EQ(*code, 0u) << read_file(log) << "\njournal:\n" << read_file(journal_path());

  PWSTR local = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
  // The data folder expected when no data folder variable is set lies under the user's
  // LocalAppData, and it must exist after the run.
  const fs::path data = fs::path(local) / "dev.quillmoore.windows" / "WebView2";
  ::CoTaskMemFree(local);
  const std::string all = read_file(journal_path());
  // The installed runtime, on a single-threaded apartment, a data folder of the user's, no white flash.
  EXPECT_EQ(journal_line("entry "),
            "entry unknown=1 type=0 options=none apartment=sta background=0 data=" + narrow(data.wstring()))
      << all;
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(journal_has("create-controller parent=Kavel hidden")) << all;
  for (const char* setting : {"settings AreDefaultContextMenusEnabled 0", "settings AreDevToolsEnabled 0",
                              "settings IsStatusBarEnabled 0", "settings IsZoomControlEnabled 0",
                              "settings AreBrowserAcceleratorKeysEnabled 0", "settings IsWebMessageEnabled 1",
                              "controller background 0 0 0 0", "filter http://kavel.localhost/* 0"}) {
    EXPECT_TRUE(journal_has(setting)) << setting << "\n" << all;
  }
  // The bounds start at 0 0 but must not be all zeros, so the web view was given a real size.
  EXPECT_TRUE(journal_has("controller bounds 0 0 ")) << all;
  EXPECT_FALSE(journal_has("controller bounds 0 0 0 0")) << all;
  // The bridge is in place before the first document.
  EXPECT_LT(journal_index("add-script 1"), journal_index("navigate http://kavel.localhost/index.html")) << all;
  EXPECT_TRUE(journal_has("navigation http://kavel.localhost/index.html allowed")) << all;

  const std::string document = journal_line("load http://kavel.localhost/index.html ");
  EXPECT_NE(document.find("status=200"), std::string::npos) << document;
  EXPECT_NE(document.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << document;
  EXPECT_NE(document.find("Content-Security-Policy: default-src 'self'; script-src 'self';"), std::string::npos)
      << document;
  EXPECT_NE(document.find(" html"), std::string::npos) << document;
  EXPECT_TRUE(journal_has("document bridge present")) << all;
  const std::string script = journal_line("load http://kavel.localhost/main.js ");
  EXPECT_NE(script.find("status=200"), std::string::npos) << script;
  EXPECT_NE(script.find("Content-Type: text/javascript"), std::string::npos) << script;
  // A missing file under the app host is answered with 404, while a request to another host passes
  // unfiltered.
  EXPECT_NE(journal_line("load http://kavel.localhost/no-such-file.txt ").find("status=404"), std::string::npos) << all;
  EXPECT_TRUE(journal_has("load https://example.com/tracker.js not filtered")) << all;

  const std::string reply = journal_line("reply ");
  // The reply to the page's first request must begin with this settle call, and its text must
  // carry the stored name from the config.
  EXPECT_EQ(reply.rfind("reply window.__KAVEL__&&window.__KAVEL__.__settle(1,true,", 0), 0u) << all;
  EXPECT_NE(reply.find("Ada Stand-In"), std::string::npos) << reply;
  EXPECT_TRUE(journal_has("foreign unanswered")) << all;
  EXPECT_TRUE(journal_has("navigation https://example.com/ cancelled")) << all;
  EXPECT_TRUE(journal_has("navigation http://kavel.localhost.evil.example/index.html cancelled")) << all;
  EXPECT_TRUE(journal_has("new-window handled")) << all;
  EXPECT_LT(journal_index("page sends quit"), journal_index("controller close")) << all;
  EXPECT_FALSE(journal_has("WRONG THREAD")) << all;
  // Every handler answers its own interface id, as a strict runtime asks it to.
  EXPECT_TRUE(journal_has("add ProcessFailed")) << all;
  EXPECT_FALSE(journal_has("refused ")) << all;
  // The stored theme is in the bridge before the first document.
  EXPECT_TRUE(journal_has("document theme dark")) << all;
}

// The runtime asks to be tried again after a failed creation; only a few times, and not after the failures
// another try cannot mend.
TEST_F(Program, ACreationThatFailsIsTriedAgainAFewTimes) {
  // The failure variables handed to the library, the expected exit code, and how many "entry " and
  // "create-controller " lines the journal must hold.
  struct Case {
    const char* name;
    std::map<std::wstring, std::optional<std::wstring>> failing;
    DWORD code;
    std::size_t environments;
    std::size_t controllers;
  };
  // One failed environment costs one extra environment. Each failed controller costs a new
  // environment and controller, so two failures give 3 and 3. Failing every environment stops
  // after 5 tries with 101, and an invalid-state controller failure is not tried again, giving 1
  // and 1.
  const Case cases[] = {
      {"the first environment", {{L"KAVEL_STAND_IN_FAIL_ENVIRONMENTS", L"1"}}, 0, 2, 1},
      {"two controllers", {{L"KAVEL_STAND_IN_FAIL_CONTROLLERS", L"2"}}, 0, 3, 3},
      {"every environment", {{L"KAVEL_STAND_IN_FAIL_ENVIRONMENTS", L"all"}}, 101, 5, 0},
      {"a data folder in use",
       {{L"KAVEL_STAND_IN_FAIL_CONTROLLERS", L"all"}, {L"KAVEL_STAND_IN_FAIL_CODE", L"invalid-state"}},
       101, 1, 1},
  };
  for (const Case& c : cases) {
    // Removing the journal makes each case's counts cover only its own run.
    fs::remove(journal_path());
    auto vars = env(L"road");
    for (const auto& [name, value] : c.failing) vars[name] = value;
    const fs::path log = temp_.path() / "stderr.txt";
    const Child child = start_program(vars, profile(), log);
    const auto code = child.wait(120s);
    child.end();
    const std::string all = read_file(journal_path());
    EXPECT_EQ(code, std::optional<DWORD>(c.code)) << c.name << "\n" << read_file(log) << "\n" << all;
    const auto lines = journal();
    const auto count = [&](std::string_view prefix) {
      return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(prefix, 0) == 0;
      }));
    };
    EXPECT_EQ(count("entry "), c.environments) << c.name << "\n" << all;
    EXPECT_EQ(count("create-controller "), c.controllers) << c.name << "\n" << all;
    // When creation is given up, the log must hold exactly one line saying so; otherwise the page
    // must have reached its quit.
    if (c.code == 101) {
      const auto said = lines_of(read_file(log));
      ASSERT_EQ(said.size(), 1u) << c.name << "\n" << read_file(log);
      EXPECT_NE(said[0].find("cannot be created"), std::string::npos) << said[0];
    } else {
      EXPECT_TRUE(journal_has("page sends quit")) << c.name << "\n" << all;
    }
  }
}

// The page's process gone or hanging: the page is reloaded and asks for its settings again. The browser
// process gone: a new environment, controller and web view in the same window, and the page again.
TEST_F(Program, APageWhoseProcessesFailComesBack) {
  auto vars = env(L"stay");
  // With this list the test looks for process-failed 2 before a reload and for process-failed 0,
  // with exactly two environments created in all.
  vars[L"KAVEL_STAND_IN_PROCESS_FAILURES"] = L"2,0";
  const fs::path log = temp_.path() / "stderr.txt";
  const Child child = start_program(vars, profile(), log);
  const auto replies = [&] {
    const auto lines = journal();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("reply ", 0) == 0; });
  };
  // The page must have replied at least three times, asking for its settings on its loads, and
  // process-failed 0 must be in the journal.
  const bool back = eventually([&] { return replies() >= 3 && journal_has("process-failed 0"); }, 120s);
  const std::string all = read_file(journal_path());
  // The journal is read first; closing the notch with WM_CLOSE lets the program end by itself, so
  // its exit code can be checked as 0.
  HWND notch = window_of(child.pid, L"Kavel");
  if (notch != nullptr) ::PostMessageW(notch, WM_CLOSE, 0, 0);
  const auto code = child.wait(60s);
  child.end();
  ASSERT_TRUE(back) << read_file(log) << "\njournal:\n" << all;
  EXPECT_LT(journal_index("process-failed 2"), journal_index("reload")) << all;
  const auto lines = lines_of(all);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("entry ", 0) == 0; }), 2)
      << all;
  EXPECT_TRUE(journal_has("reply window.__KAVEL__&&window.__KAVEL__.__settle(1,true,")) << all;
  EXPECT_EQ(code, std::optional<DWORD>(0u)) << read_file(log);
}

// A page that keeps failing: after the third failure within a minute the window is given up, and the
// watchdog relaunches the program.
TEST_F(Program, APageThatKeepsFailingEndsInARelaunch) {
  auto vars = env(L"stay");
  // Two reloads are expected below, so the third failure ends the window with exit code 1 instead
  // of reloading again.
  vars[L"KAVEL_STAND_IN_PROCESS_FAILURES"] = L"1,1,1";
  const fs::path log = temp_.path() / "stderr.txt";
  const Child child = start_program(vars, profile(), log);
  const auto code = child.wait(120s);
  child.end();
  std::optional<DWORD> relaunched;
  eventually(
      [&] {
        for (const std::string& l : journal()) {
          if (l.rfind("process ", 0) == 0 && l.find("--respawn=1") != std::string::npos) {
            // substr(8) skips "process ", and stoul reads the leading digits as the relaunched
            // process id; the last matching line wins.
            relaunched = static_cast<DWORD>(std::stoul(l.substr(8)));
          }
        }
        return relaunched.has_value();
      },
      60s);
  if (relaunched) {
    // The relaunched program is not this test's child, so it is opened by id and ended here, or it
    // would outlive the test.
    UniqueHandle copy(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *relaunched));
    if (copy.valid()) {
      ::TerminateProcess(copy.get(), 9);
      ::WaitForSingleObject(copy.get(), 10000);
    }
  }
  const std::string all = read_file(journal_path());
  EXPECT_EQ(code, std::optional<DWORD>(1u)) << read_file(log) << "\njournal:\n" << all;
  const auto lines = lines_of(all);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "reload"), 2) << all;
  EXPECT_TRUE(relaunched.has_value()) << all;
}

TEST_F(Program, ShowsTheNotchOnTopAtTheTopCentreOnceAndKeepsItThere) {
  auto vars = env(L"stay");
  const fs::path data = temp_.path() / "data";
  vars[kUserDataFolderVariable] = data.wstring();
  const fs::path log = temp_.path() / "stderr.txt";
  const Child child = start_program(vars, profile(), log);
  HWND notch = nullptr;
  const bool shown = eventually(
      [&] {
        notch = window_of(child.pid, L"Kavel");
        // Polls until the window exists, is visible and sits at the top centre, since creating and
        // placing it takes time.
        return notch != nullptr && ::IsWindowVisible(notch) && at_top_centre(notch);
      },
      60s);
  // Ends the child before the assert can return, so a failed start leaves no process running.
  if (!shown) child.end();
  ASSERT_TRUE(shown) << read_file(log) << "\njournal:\n" << read_file(journal_path());
  EXPECT_NE(journal_line("entry ").find(" data=" + narrow(data.wstring())), std::string::npos)
      << read_file(journal_path());

  // Frameless, topmost, no taskbar button.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(notch, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(notch, GWL_EXSTYLE));
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
  // The state poller's snapshots reach the page as events.
  EXPECT_TRUE(eventually([&] { return read_file(journal_path()).find("__emit(\"state\"") != std::string::npos; }, 30s))
      << read_file(journal_path());

  // Activated, the window hands the keyboard focus to the page.
  EXPECT_TRUE(eventually([&] { return journal_has("controller move-focus 0"); }, 20s)) << read_file(journal_path());

  // A second start hands over to this one and ends with 0.
  const Child second = start_program(env(L"stay"), profile(), temp_.path() / "second.txt");
  // The second start writes to its own log; it must end with 0 while the first notch stays a
  // window.
  const auto second_code = second.wait(60s);
  second.end();
  EXPECT_EQ(second_code, std::optional<DWORD>(0u)) << read_file(temp_.path() / "second.txt");
  EXPECT_TRUE(::IsWindow(notch));

  // The watchdog puts a moved notch back, and shows a hidden one again.
  ::SetWindowPos(notch, nullptr, 7, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(eventually([&] { return at_top_centre(notch); }, 20s));
  ::ShowWindow(notch, SW_HIDE);
  EXPECT_TRUE(eventually([&] { return ::IsWindowVisible(notch) != FALSE; }, 20s));

  // Closed by the user: the web view is closed and the program ends with 0.
  ::PostMessageW(notch, WM_CLOSE, 0, 0);
  const auto code = child.wait(60s);
  child.end();
  // The user's close must end the program with 0 and leave a controller close in the journal.
  EXPECT_EQ(code, std::optional<DWORD>(0u)) << read_file(log);
  EXPECT_TRUE(journal_has("controller close")) << read_file(journal_path());
  EXPECT_FALSE(journal_has("WRONG THREAD")) << read_file(journal_path());
}

TEST_F(Program, WithoutAUsableRuntimeItSaysWhatIsMissingAndEndsWith101) {
  // A folder whose name is not a version number, for the third case.
  const fs::path unversioned = temp_.path() / "runtime" / "current";
  fs::create_directories(unversioned);
  struct Case {
    std::optional<std::wstring> entry;
    const char* said;
  };
  // Three registry states: no entry, an entry for a versioned folder that was never created, and
  // the unversioned folder. Each must be named in the single output line.
  const Case cases[] = {
      {std::nullopt, "the WebView2 runtime is not installed"},
      {(temp_.path() / "removed" / "120.0.2210.91").wstring(), "holds no EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {unversioned.wstring(), "whose folder name is not a version number"},
  };
  for (const Case& c : cases) {
    set_runtime_entry(c.entry);
    const fs::path log = temp_.path() / "stderr.txt";
    const Child child = start_program(env(L"road"), profile(), log);
    const auto code = child.wait(60s);
    child.end();
    EXPECT_EQ(code, std::optional<DWORD>(101u)) << c.said;
    const std::string out = read_file(log);
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // The output is one newline-terminated line, which must also hold kRuntimeDownload.
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << out;
    EXPECT_NE(lines[0].find(kRuntimeDownload), std::string::npos) << out;
    // No journal file means nothing wrote to the journal path in any of these cases.
    EXPECT_FALSE(fs::exists(journal_path()));
  }
}

TEST_F(Program, StartedFromTheDesktopWithoutARuntimeItShowsTheLineInABox) {
  set_runtime_entry(std::nullopt);
  // No log means no standard handles and a detached process, the desktop start this test stands
  // for.
  const Child child = start_program(env(L"road"), profile(), std::nullopt);
  HWND box = nullptr;
  const bool shown = eventually([&] { return (box = window_of(child.pid, L"Kavel cannot start")) != nullptr; }, 60s);
  if (!shown) child.end();
  ASSERT_TRUE(shown);
  std::wstring text;
  EXPECT_TRUE(eventually(
      [&] {
        ::EnumChildWindows(
            box,
            [](HWND h, LPARAM p) -> BOOL {
              // Each child control's text is appended to `text`, so the message is found wherever
              // it sits in the box; `text` is not cleared between polls.
              wchar_t buf[1024] = {};
              ::GetWindowTextW(h, buf, 1024);
              *reinterpret_cast<std::wstring*>(p) += buf;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        return text.find(L"WebView2 runtime is not installed") != std::wstring::npos;
      },
      10s))
      << narrow(text);
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  // Posting IDOK closes the box, after which the program must still end with 101.
  const auto code = child.wait(60s);
  child.end();
  EXPECT_EQ(code, std::optional<DWORD>(101u));
}

}  // namespace
}  // namespace kavel::shell::webview2
