// The Windows typing road under Wine: the window of a stand-in terminal found from its stand-in agent, brought
// to the front, and the keys and characters that then arrive in it.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/terminal_typing.h"
#include "platform/processes.h"
#include "platform/self.h"
#include "platform/top_windows.h"
#include "platform/win32/os_error.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace kavel::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::NativeWindow;
using platform::ProcessId;

fs::path stand_in() { return platform::executable_path()->parent_path() / KAVEL_TERMINAL_STAND_IN; }

std::vector<std::string> log_lines(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<NativeWindow> window_titled(ProcessId owner, const std::string& title) {
  for (const auto& w : platform::list_top_windows()) {
    if (w.owner == owner && w.title == title) return w.window;
  }
  return std::nullopt;
}

// The stand-in terminal with its agent, or with `tabs` tabs, each an agent under a console host `host`;
// all ended at the end.
class StandInTerminal {
 public:
  explicit StandInTerminal(const fs::path& log, const fs::path& host = {}, int tabs = 0) {
    std::wstring line = L"\"" + stand_in().wstring() + L"\" terminal \"" + log.wstring() + L"\"";
    if (tabs > 0) line += L" \"" + host.wstring() + L"\" " + std::to_wstring(tabs);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) == 0) {
      throw std::runtime_error("CreateProcessW failed: " + platform::win32::last_error().message);
    }
    ::CloseHandle(info.hThread);
    process_ = platform::win32::UniqueHandle(info.hProcess);
    pid_ = info.dwProcessId;
  }
  ~StandInTerminal() {
    if (agent_) (void)platform::end_process(*agent_);
    for (const ProcessId pid : below_) (void)platform::end_process(pid);
    ::TerminateProcess(process_.get(), 1);
  }
  ProcessId pid() const { return pid_; }
  std::optional<ProcessId> find_agent() {
    for (const auto& p : platform::list_processes({})) {
      if (p.parent == pid_) agent_ = p.pid;
    }
    return agent_;
  }
  // The agents of the tabs, each under its console host.
  std::vector<ProcessId> tab_agents() {
    const std::vector<platform::ProcessRecord> listed = platform::list_processes({});
    std::vector<ProcessId> agents;
    for (const auto& host : listed) {
      if (host.parent != pid_) continue;
      remember(host.pid);
      for (const auto& agent : listed) {
        if (agent.parent != host.pid) continue;
        remember(agent.pid);
        agents.push_back(agent.pid);
      }
    }
    return agents;
  }

 private:
  void remember(ProcessId pid) {
    if (std::find(below_.begin(), below_.end(), pid) == below_.end()) below_.push_back(pid);
  }
  platform::win32::UniqueHandle process_;
  ProcessId pid_ = 0;
  std::optional<ProcessId> agent_;
  std::vector<ProcessId> below_;
};

// The system's desk, with another window brought to the front once `after` characters are typed and have
// arrived: the user clicking elsewhere mid-text. A sent key is only queued; the click waits for `arrived`
// because a key still queued when the focus moves goes to the window that then has it.
class ClickingAway final : public platform::TerminalDesk {
 public:
  ClickingAway(platform::TerminalDesk& inner, NativeWindow other, int after, std::function<bool()> arrived)
      : inner_(inner), other_(other), after_(after), arrived_(std::move(arrived)) {}
  std::vector<platform::ProcessRecord> processes() override { return inner_.processes(); }
  std::vector<platform::WindowCandidate> windows_of(ProcessId pid, std::size_t limit) override {
    return inner_.windows_of(pid, limit);
  }
  bool is_window(NativeWindow w) override { return inner_.is_window(w); }
  std::optional<NativeWindow> foreground_window() override { return inner_.foreground_window(); }
  bool set_foreground(NativeWindow w) override { return inner_.set_foreground(w); }
  Status send_key(platform::TerminalKey key, bool up) override { return inner_.send_key(key, up); }
  Result<platform::Keystroke> key_into(NativeWindow w, platform::TerminalKey key) override {
    return inner_.key_into(w, key);
  }
  Result<platform::Keystroke> character_into(NativeWindow w, char32_t c) override {
    Result<platform::Keystroke> s = inner_.character_into(w, c);
    if (++typed_ == after_) {
      arrived_in_time_ = kavel::testing::eventually(arrived_, 20s);
      inner_.set_foreground(other_);
      moved_ = kavel::testing::eventually([&] { return inner_.foreground_window() == other_; }, 10s);
    }
    return s;
  }
  void release_modifiers() override { inner_.release_modifiers(); }
  void end_typing() override { inner_.end_typing(); }
  void sleep(std::chrono::milliseconds d) override { inner_.sleep(d); }
  bool moved() const { return moved_; }
  bool arrived_in_time() const { return arrived_in_time_; }

 private:
  platform::TerminalDesk& inner_;
  NativeWindow other_;
  int after_;
  std::function<bool()> arrived_;
  int typed_ = 0;
  bool moved_ = false;
  bool arrived_in_time_ = false;
};

TEST(TypingUnderWine, KeysAndCharactersArriveInTheTerminalInOrder) {
  kavel::testing::TempFolder folder;
  const fs::path log = folder.path() / "keys.log";
  StandInTerminal terminal(log);
  std::optional<NativeWindow> window;
  std::optional<NativeWindow> other;
  ASSERT_TRUE(kavel::testing::eventually(
      [&] {
        window = window_titled(terminal.pid(), "kavel-terminal");
        other = window_titled(terminal.pid(), "kavel-other");
        return window && other && terminal.find_agent();
      },
      30s))
      << "the stand-in terminal showed no windows or started no agent";
  const ProcessId agent = *terminal.find_agent();

  const auto desk = platform::system_terminal_desk();
  const auto found = find_terminal_window(*desk, agent);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, *window) << "the terminal's own window, by its class";
  const auto focused = bring_to_front(*desk, *window, {});
  ASSERT_TRUE(focused) << focused.message();

  // Down twice, then Enter, by their scan codes (Wine, unlike Windows, leaves the virtual key of a scan-code
  // input at 0, so it makes no character of the Enter).
  ASSERT_TRUE(press_option_keys(*desk, *window, 2));
  const std::vector<std::string> option_keys = {"down 50 1", "up 50 1", "down 50 1", "up 50 1", "down 1C 0",
                                                "up 1C 0"};
  const auto keys_only = [&] {
    std::vector<std::string> keys;
    for (const auto& line : log_lines(log)) {
      if (line.rfind("char ", 0) != 0) keys.push_back(line);
    }
    return keys;
  };
  EXPECT_TRUE(kavel::testing::eventually([&] { return keys_only().size() >= option_keys.size(); }, 20s));
  EXPECT_EQ(keys_only(), option_keys);

  // Characters by their UTF-16 units, a character above U+FFFF as its two surrogates; then Enter.
  ASSERT_TRUE(type_unicode_text(*desk, *window, "h\xc3\xa9llo\xf0\x9f\x98\x80"));
  EXPECT_TRUE(kavel::testing::eventually(
      [&] {
        const auto lines = log_lines(log);
        return !lines.empty() && lines.back() == "up 1C 0";
      },
      20s));
  std::vector<std::string> characters;
  for (const auto& line : log_lines(log)) {
    if (line.rfind("char ", 0) == 0 && line != "char 000D") characters.push_back(line.substr(5));
  }
  EXPECT_EQ(characters, (std::vector<std::string>{"0068", "00E9", "006C", "006C", "006F", "D83D", "DE00"}));
  EXPECT_EQ(keys_only().back(), "up 1C 0") << "Enter after the text";

  // Another window comes to the front after three of ten characters: nothing more arrives, and no Enter.
  const std::size_t before = log_lines(log).size();
  const auto characters_since = [&] {
    const auto lines = log_lines(log);
    return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                         [](const std::string& l) { return l.rfind("char ", 0) == 0; });
  };
  ClickingAway clicking(*desk, *other, 3, [&] { return characters_since() == 3; });
  const Status stopped = type_unicode_text(clicking, *window, "0123456789");
  ASSERT_TRUE(clicking.arrived_in_time()) << "the first three characters never reached the terminal";
  ASSERT_TRUE(clicking.moved()) << "the other window never came to the front";
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.message(),
            "focus left the session terminal after 3 of 11 keystrokes; nothing further was sent and no Enter was "
            "pressed, but the text may have been partially typed into the terminal and needs clearing by hand");
  // The three that went arrived before the click; a look after the refusal finds nothing behind them.
  std::vector<std::string> late;
  const auto lines = log_lines(log);
  for (std::size_t i = before; i < lines.size(); ++i) {
    if (lines[i].rfind("char ", 0) == 0) late.push_back(lines[i].substr(5));
    EXPECT_NE(lines[i], "down 1C 0") << "no Enter after the stop";
  }
  EXPECT_EQ(late, (std::vector<std::string>{"0030", "0031", "0032"}));
}

// Windows Terminal runs each tab under a console host of its own, all in the one terminal process and its
// one window. Before, the walk stopped at the terminal process and typed into its window, into whichever
// tab was showing; now a terminal with a second tab beside the session's is refused.
TEST(TypingUnderWine, ATerminalHoldingTwoTabsIsRefusedAndOneHoldingOneIsNot) {
  kavel::testing::TempFolder folder;
  const fs::path host = folder.path() / "OpenConsole.exe";
  fs::copy_file(stand_in(), host);
  for (const int tabs : {1, 2}) {
    StandInTerminal terminal(folder.path() / ("keys-" + std::to_string(tabs) + ".log"), host, tabs);
    std::optional<NativeWindow> window;
    std::vector<ProcessId> agents;
    ASSERT_TRUE(kavel::testing::eventually(
        [&] {
          window = window_titled(terminal.pid(), "kavel-terminal");
          agents = terminal.tab_agents();
          return window && agents.size() == static_cast<std::size_t>(tabs);
        },
        30s))
        << "the stand-in terminal showed no window or started " << agents.size() << " of " << tabs << " tabs";
    const auto desk = platform::system_terminal_desk();
    for (const ProcessId agent : agents) {
      const auto found = find_terminal_window(*desk, agent);
      if (tabs == 1) {
        ASSERT_TRUE(found) << found.message();
        EXPECT_EQ(*found, *window);
      } else {
        ASSERT_FALSE(found) << "a window of " << tabs << " tabs was chosen";
        EXPECT_EQ(found.message(), std::string("this session's terminal (") + KAVEL_TERMINAL_STAND_IN +
                                       ") also holds another tab, pane or window with a session of its own, and "
                                       "nothing here can tell which one shows this session, so nothing was typed - "
                                       "answer in the terminal itself");
      }
    }
  }
}

}  // namespace
}  // namespace kavel::control
