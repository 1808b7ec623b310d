#pragma once
// Top-level windows of the whole desktop, as the single-instance check and the notch's own z-order need
// them: listing them with their titles and owners, telling whether a handle still names a window, and
// bringing one forward or sending it back. All calls are best effort where the system gives no answer.

#include <optional>
#include <string>
#include <vector>

#include "platform/native_window.h"
#include "platform/processes.h"

namespace kavel::platform {

struct TopWindow {
  NativeWindow window;
  ProcessId owner = 0;  // 0 when the system does not say
  std::string title;    // UTF-8, invalid parts replaced; at most 127 UTF-16 units on Windows
};

// Every top-level window, hidden and minimised ones included, in the system's order.
std::vector<TopWindow> list_top_windows();

// Whether the handle still names a window, and the process that owns it.
bool window_exists(NativeWindow window);
std::optional<ProcessId> window_owner(NativeWindow window);

// Shows the window without activating it, keeps it above ordinary windows and puts it in front of them.
void show_on_top(NativeWindow window);
// Asks for the window to become the one in front, with the keyboard focus.
void bring_to_foreground(NativeWindow window);
// Puts the window behind all others (without changing whether it is kept above).
void send_to_bottom(NativeWindow window);

}  // namespace kavel::platform
