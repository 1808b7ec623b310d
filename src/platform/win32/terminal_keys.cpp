// Typing into console and terminal windows with SendInput: hardware scan codes for Down, Enter and Alt,
// and Unicode input for text, so that the keyboard layout never changes what arrives.

#include "platform/terminal_keys.h"

#include <windows.h>

#include <string>

#include "util/paths.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

constexpr int kClassUnits = 256;

HWND hwnd_of(NativeWindow window) { return window.is_win32() ? reinterpret_cast<HWND>(window.value) : nullptr; }

struct Collecting {
  ProcessId pid;
  std::size_t limit;
  std::vector<WindowCandidate>* out;
};

BOOL CALLBACK window_classes_proc(HWND hwnd, LPARAM param) {
  auto* collecting = reinterpret_cast<Collecting*>(param);
  if (collecting->out->size() >= collecting->limit) return FALSE;
  if (::IsWindowVisible(hwnd) == FALSE) return TRUE;
  DWORD owner = 0;
  ::GetWindowThreadProcessId(hwnd, &owner);
  if (owner != collecting->pid) return TRUE;
  wchar_t name[kClassUnits];
  const int n = ::GetClassNameW(hwnd, name, kClassUnits);
  std::string cls;
  if (n > 0) cls = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(n)));
  collecting->out->push_back(WindowCandidate{NativeWindow::win32(reinterpret_cast<std::uintptr_t>(hwnd)),
                                             text::to_lower(cls)});
  return collecting->out->size() < collecting->limit ? TRUE : FALSE;
}

INPUT key_input(WORD vk, WORD scan, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = scan;
  input.ki.dwFlags = flags;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

class Win32TerminalDesk final : public TerminalDesk {
 public:
  std::vector<ProcessRecord> processes() override { return list_processes(ProcessQuery{.arguments = true, .terminals = true}); }

  // EnumWindows goes from the top of the z-order down; a minimised window keeps its WS_VISIBLE style.
  std::vector<WindowCandidate> windows_of(ProcessId pid, std::size_t limit) override {
    std::vector<WindowCandidate> out;
    if (limit == 0) return out;
    Collecting collecting{pid, limit, &out};
    ::EnumWindows(&window_classes_proc, reinterpret_cast<LPARAM>(&collecting));
    return out;
  }

  bool is_window(NativeWindow window) override {
    HWND hwnd = hwnd_of(window);
    return hwnd != nullptr && ::IsWindow(hwnd) != FALSE;
  }

  std::optional<NativeWindow> foreground_window() override {
    HWND hwnd = ::GetForegroundWindow();
    if (hwnd == nullptr) return std::nullopt;
    return NativeWindow::win32(reinterpret_cast<std::uintptr_t>(hwnd));
  }

  bool set_foreground(NativeWindow window) override {
    HWND hwnd = hwnd_of(window);
    return hwnd != nullptr && ::SetForegroundWindow(hwnd) != FALSE;
  }

  Status send_key(TerminalKey key, bool key_up) override {
    WORD scan = 0;
    DWORD flags = KEYEVENTF_SCANCODE;
    switch (key) {
      case TerminalKey::down:
        scan = 0x50;
        flags |= KEYEVENTF_EXTENDEDKEY;
        break;
      case TerminalKey::enter: scan = 0x1C; break;
      case TerminalKey::alt: scan = 0x38; break;
    }
    if (key_up) flags |= KEYEVENTF_KEYUP;
    INPUT input = key_input(0, scan, flags);
    return keystrokes_accepted(::SendInput(1, &input, sizeof(INPUT)), 1);
  }

  // The system sets the foreground window itself, at once, so a look just before the key is all it takes.
  Result<Keystroke> key_into(NativeWindow window, TerminalKey key) override {
    if (!in_front(window)) return Keystroke::not_in_front;
    if (Status down = send_key(key, false); !down) return down.error();
    if (Status up = send_key(key, true); !up) return up.error();
    return Keystroke::sent;
  }

  // A character above U+FFFF goes as its two surrogates, one call each, and still counts as one keystroke.
  Result<Keystroke> character_into(NativeWindow window, char32_t character) override {
    if (!in_front(window)) return Keystroke::not_in_front;
    std::string utf8;
    text::append_utf8(utf8, character);
    for (char16_t unit : utf8_to_utf16(utf8)) {
      INPUT inputs[2] = {key_input(0, unit, KEYEVENTF_UNICODE), key_input(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)};
      if (Status s = keystrokes_accepted(::SendInput(2, inputs, sizeof(INPUT)), 2); !s) return s.error();
    }
    return Keystroke::sent;
  }

  void release_modifiers() override {
    static constexpr WORD kModifiers[] = {16, 17, 18, 160, 161, 162, 163, 164, 165, 91, 92};
    for (WORD vk : kModifiers) {
      INPUT input = key_input(vk, 0, KEYEVENTF_KEYUP);
      (void)::SendInput(1, &input, sizeof(INPUT));
    }
  }

  // Unicode input and scan codes change nothing in the keyboard's layout.
  void end_typing() override {}

  void sleep(std::chrono::milliseconds duration) override { ::Sleep(static_cast<DWORD>(duration.count())); }

 private:
  bool in_front(NativeWindow window) { return foreground_window() == window; }
};

}  // namespace

std::unique_ptr<TerminalDesk> system_terminal_desk() { return std::make_unique<Win32TerminalDesk>(); }

// Typing changes nothing in the keyboard here (see end_typing), so nothing can be left behind.
void give_back_left_keys() {}

std::optional<std::string_view> native_terminal_label(std::string_view) { return std::nullopt; }

}  // namespace kavel::platform
