#pragma once
// A scripted window system and keyboard for the typing road: processes, their windows, which window is
// in front, and a log of every key, character, wait and focus request in order.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal_keys.h"
#include "util/text.h"

namespace kavel::testing {

using platform::NativeWindow;
using platform::ProcessId;
using platform::ProcessRecord;
using platform::TerminalKey;
using platform::WindowCandidate;

inline NativeWindow window(std::uintptr_t id) { return NativeWindow::win32(id); }

class FakeDesk final : public platform::TerminalDesk {
 public:
  std::vector<ProcessRecord> listed;
  std::map<ProcessId, std::vector<WindowCandidate>> windows;
  std::vector<NativeWindow> closed;
  std::optional<NativeWindow> front;
  // Answers of set_foreground in turn; true once they run out.
  std::deque<bool> foreground_answers;
  // The n-th key or character call (counted from 0, keys and characters together) fails with the message.
  std::map<int, std::string> failures;
  // Runs after each character is typed, with the number typed so far (a user clicking elsewhere).
  std::function<void(int)> after_character;
  // Runs when a window is brought to the front (the session moving on meanwhile).
  std::function<void()> on_set_foreground;
  std::vector<std::string> log;

  void add(ProcessId pid, std::optional<ProcessId> parent, std::string name, std::vector<std::string> args = {}) {
    ProcessRecord p;
    p.pid = pid;
    p.parent = parent;
    p.name = std::move(name);
    p.arguments = std::move(args);
    listed.push_back(std::move(p));
  }
  // A process with its controlling terminal (0: none), as a system that names them lists it.
  void add_on(std::uint64_t terminal, ProcessId pid, std::optional<ProcessId> parent, std::string name) {
    add(pid, parent, std::move(name));
    listed.back().controlling_terminal = terminal;
  }

  std::vector<ProcessRecord> processes() override { return listed; }
  std::vector<WindowCandidate> windows_of(ProcessId pid, std::size_t limit) override {
    auto found = windows[pid];
    if (found.size() > limit) found.resize(limit);
    return found;
  }
  bool is_window(NativeWindow w) override {
    for (const auto& c : closed) {
      if (c == w) return false;
    }
    return true;
  }
  std::optional<NativeWindow> foreground_window() override { return front; }
  bool set_foreground(NativeWindow w) override {
    log.push_back("set_foreground " + std::to_string(w.value));
    bool ok = true;
    if (!foreground_answers.empty()) {
      ok = foreground_answers.front();
      foreground_answers.pop_front();
    }
    if (ok) front = w;
    if (on_set_foreground) on_set_foreground();
    return ok;
  }
  Status send_key(TerminalKey key, bool key_up) override {
    if (auto f = failure()) return *f;
    const char* name = key == TerminalKey::down ? "down" : key == TerminalKey::enter ? "enter" : "alt";
    log.push_back(std::string(name) + (key_up ? " up" : " down"));
    return Status::success();
  }
  // The press and the release count as two calls for `failures`.
  Result<platform::Keystroke> key_into(NativeWindow w, TerminalKey key) override {
    if (front != w) return platform::Keystroke::not_in_front;
    if (Status down = send_key(key, false); !down) return down.error();
    if (Status up = send_key(key, true); !up) return up.error();
    return platform::Keystroke::sent;
  }
  Result<platform::Keystroke> character_into(NativeWindow w, char32_t c) override {
    if (front != w) return platform::Keystroke::not_in_front;
    if (auto f = failure()) return f->error();
    ++characters_;
    std::string utf8;
    text::append_utf8(utf8, c);
    log.push_back("char " + utf8);
    if (after_character) after_character(characters_);
    return platform::Keystroke::sent;
  }
  void release_modifiers() override { log.push_back("release"); }
  void end_typing() override { log.push_back("end typing"); }
  void sleep(std::chrono::milliseconds d) override { log.push_back("sleep " + std::to_string(d.count())); }

 private:
  std::optional<Status> failure() {
    const int n = calls_++;
    if (const auto it = failures.find(n); it != failures.end()) return Status(make_error(it->second));
    return std::nullopt;
  }
  int calls_ = 0;
  int characters_ = 0;
};

}  // namespace kavel::testing
