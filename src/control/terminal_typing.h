#pragma once
// The typing road: finding the terminal window a session's agent runs in, bringing it to the front and
// typing into it, checking before every keystroke that it is still in front. Every failure is a message
// for the page; nothing is retried but the one Alt tap that lets a background program take the focus.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/proc_index.h"
#include "platform/terminal_keys.h"
#include "util/guarded.h"
#include "util/result.h"

namespace kavel::control {

using std::chrono::milliseconds;

struct TypingTimings {
  milliseconds settle{250};          // after the window was brought to the front
  // The most it may take after that to be in front: a busy window manager answers the request late.
  milliseconds focus_wait{2000};
  milliseconds after_down{60};       // after each Down key
  milliseconds after_character{12};  // after each typed character
  // After the last character: a program that takes a quick run of characters for a paste (Codex does)
  // takes an Enter that follows it too soon for a line break inside the paste, and sends nothing.
  milliseconds before_enter{250};
  // The most a typing road waits for another one to finish: a line of 500 characters takes some seconds.
  milliseconds turn_wait{30'000};
};

inline constexpr std::size_t kMostWindowCandidates = 32;
inline constexpr int kMostProcessesWalked = 8;

inline constexpr std::string_view kNoTerminalWindow = "session has no terminal window";
inline constexpr std::string_view kTerminalClosed = "the session terminal window has closed";
inline constexpr std::string_view kCouldNotFocus = "could not focus the session terminal";
inline constexpr std::string_view kTypingBusy =
    "another action is still typing into a terminal, so nothing was typed; try again once it has finished";

// Window classes and executables taken for terminals; the executable as the process table names it
// (".exe" added when missing, case ignored). The programs are terminals that draw their own windows; the
// executables add the shells and console hosts that own the console window they run in, when they do.
bool is_terminal_window_class(std::string_view lowered_class);
bool is_terminal_program(std::string_view process_name);
bool is_terminal_executable_name(std::string_view process_name);

// Walks up from the agent's process to the first process owning a top-level window (shown, minimised or
// on another desktop alike: a terminal the user put away is still the session's own, and looking past
// it would find whatever terminal started it) and picks the terminal window among that process's
// windows, topmost first, or says why it cannot. The walk never passes Claude Code's daemon: a session
// the daemon runs has no terminal of its own, only whatever started the daemon. Nor a terminal program:
// one whose window cannot be found is still the session's terminal (kCouldNotFocus). A terminal that
// holds another session's tab or pane beside this one is refused: no window call can pick a tab.
Result<platform::NativeWindow> find_terminal_window(platform::TerminalDesk& desk, monitor::ProcessId agent);

// Brings the window to the front (no wait when it is there already).
Result<platform::NativeWindow> bring_to_front(platform::TerminalDesk& desk, platform::NativeWindow window,
                                              const TypingTimings& timings);

// The session's terminal, now in front. `daemon_run`: the daemon runs the session, which therefore has
// no terminal to type into.
Result<platform::NativeWindow> focus_terminal(platform::TerminalDesk& desk, std::string_view session_id,
                                              const Guarded<monitor::ProcIndex>& index, bool daemon_run,
                                              const TypingTimings& timings = {});

// One press and release of `key` wherever the keyboard is; the release is not sent when the press failed.
Status tap_key(platform::TerminalDesk& desk, platform::TerminalKey key);
std::string keystroke_stop_error(std::string_view message, std::size_t sent, std::size_t planned);

// Down `option_index` times, then Enter.
Status press_option_keys(platform::TerminalDesk& desk, platform::NativeWindow window, std::uint32_t option_index,
                         const TypingTimings& timings = {});
// Each character of the text, then Enter.
Status type_unicode_text(platform::TerminalDesk& desk, platform::NativeWindow window, std::string_view text,
                         const TypingTimings& timings = {});

using TypeInto = std::function<Status(platform::NativeWindow window)>;

// The whole typing road for one action: waits its turn (the desktop has one keyboard and one foreground,
// so one road at a time, whichever session it serves), lets go of the modifiers, focuses the session's
// terminal, runs `type` into it, lets go of the modifiers again and gives the keyboard back as it was,
// and only then lets the next road go. Fails with kTypingBusy when the turn did not come in time.
Status type_into_session_terminal(platform::TerminalDesk& desk, std::string_view session_id,
                                  const Guarded<monitor::ProcIndex>& index, bool daemon_run,
                                  const TypingTimings& timings, const TypeInto& type);

}  // namespace kavel::control
