#pragma once
// Typing into another program's terminal window: the visible windows a process owns, which window is in
// front, bringing one to the front, and synthetic keystrokes. Agent control decides which window and
// which keys; this is only the system's side of it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_window.h"
#include "platform/processes.h"
#include "util/result.h"

namespace kavel::platform {

// A visible top-level window of a process, with its class name lower-cased (the class part of
// WM_CLASS on X11).
struct WindowCandidate {
  NativeWindow window;
  std::string window_class;
  bool operator==(const WindowCandidate&) const = default;
};

enum class TerminalKey { down, enter, alt };

class TerminalDesk {
 public:
  virtual ~TerminalDesk() = default;

  // Every running process with its parent (and arguments), listed now.
  virtual std::vector<ProcessRecord> processes() = 0;
  // The process's visible top-level windows in the system's order, at most `limit` of them.
  virtual std::vector<WindowCandidate> visible_windows(ProcessId pid, std::size_t limit) = 0;
  virtual bool is_window(NativeWindow window) = 0;
  virtual std::optional<NativeWindow> foreground_window() = 0;
  // Asks for the window to come to the front; false when the system refuses.
  virtual bool set_foreground(NativeWindow window) = 0;
  // One key going down or coming up.
  virtual Status send_key(TerminalKey key, bool key_up) = 0;
  // One character typed (pressed and released), whatever the keyboard layout.
  virtual Status type_character(char32_t character) = 0;
  // Lets go of every modifier key (Shift, Control, Alt, the logo keys), so that a key the user still
  // holds does not turn typed characters into shortcuts. Failures are ignored.
  virtual void release_modifiers() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The system's desk: Win32 windows and SendInput, or X11 with the XTest extension.
std::unique_ptr<TerminalDesk> system_terminal_desk();

// The message for a keystroke call of which the system took `accepted` of `planned` inputs; success
// when it took them all.
Status keystrokes_accepted(std::size_t accepted, std::size_t planned);

// Terminal programs of this system that are known by their executable besides the common list (the X
// terminals on Linux; none on Windows), with the label a row shows for them. `process_name` as the process
// table lists it (on Linux cut to 15 bytes by the kernel); case is ignored.
std::optional<std::string_view> native_terminal_label(std::string_view process_name);

}  // namespace kavel::platform
