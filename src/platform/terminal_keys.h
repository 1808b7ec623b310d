#pragma once
// Typing into another program's terminal window: the top-level windows a process owns, which window is in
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

// A top-level window of a process, with its class name lower-cased (the class part of WM_CLASS on X11).
struct WindowCandidate {
  NativeWindow window;
  std::string window_class;
  bool operator==(const WindowCandidate&) const = default;
};

enum class TerminalKey { down, enter, alt };

// What became of a keystroke aimed at a window: sent, or not sent because that window no longer had the
// keyboard.
enum class Keystroke { sent, not_in_front };

class TerminalDesk {
 public:
  virtual ~TerminalDesk() = default;

  // Every running process with its parent, arguments and controlling terminal, listed now.
  virtual std::vector<ProcessRecord> processes() = 0;
  // The process's top-level windows that the user can bring up, topmost first, at most `limit` of them:
  // shown, minimised or on another virtual desktop, but never one its program keeps hidden.
  virtual std::vector<WindowCandidate> windows_of(ProcessId pid, std::size_t limit) = 0;
  virtual bool is_window(NativeWindow window) = 0;
  // The window in front that has the keyboard; nothing when the system names none, or when the window it
  // names in front is not the one the keys go to (on X the window manager names the active window only
  // after the keyboard focus has moved).
  virtual std::optional<NativeWindow> foreground_window() = 0;
  // Asks for the window to come to the front with the keyboard, brought back first from being minimised
  // or from another virtual desktop onto the current one; false when the system refuses.
  virtual bool set_foreground(NativeWindow window) = 0;
  // One key going down or coming up, wherever the keyboard is.
  virtual Status send_key(TerminalKey key, bool key_up) = 0;
  // One key pressed and released, or one character typed whatever the keyboard layout, caps lock or layout
  // group, into `window` only: just before it the window must be the one in front with the keyboard, and
  // where the system can hold every other program still in between, it does (X: the server is grabbed for
  // that moment, so that no click can move the focus between the look and the key). A press that fails
  // sends no release.
  virtual Result<Keystroke> key_into(NativeWindow window, TerminalKey key) = 0;
  virtual Result<Keystroke> character_into(NativeWindow window, char32_t character) = 0;
  // Lets go of every modifier key (Shift, Control, Alt, the logo keys), so that a key the user still
  // holds does not turn typed characters into shortcuts. Failures are ignored.
  virtual void release_modifiers() = 0;
  // Gives back whatever typing changed in the keyboard (on X, the keys bound for characters no key gives),
  // once the terminal has had time to read the last key. Called at the end of every typing road.
  virtual void end_typing() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The system's desk: Win32 windows and SendInput, or X11 with the XTest extension.
std::unique_ptr<TerminalDesk> system_terminal_desk();

// Gives back what a copy of this program killed while typing left changed in the keyboard (on X, the keys
// it had bound for characters), and nothing of any other program's. Every desk does so before it types;
// start-up does so too, so that nothing is left until the next typing.
void give_back_left_keys();

// The message for a keystroke call of which the system took `accepted` of `planned` inputs; success
// when it took them all.
Status keystrokes_accepted(std::size_t accepted, std::size_t planned);

// Terminal programs of this system that are known by their executable besides the common list (the X
// terminals on Linux; none on Windows), with the label a row shows for them. `process_name` as the process
// table lists it (on Linux cut to 15 bytes by the kernel); case is ignored.
std::optional<std::string_view> native_terminal_label(std::string_view process_name);

}  // namespace kavel::platform
