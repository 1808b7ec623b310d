#pragma once
// The program's one message box: an error with a caption and a text, no owner window, in front of
// everything, with a single OK button. Blocks until the user closes it.
//
// Call it on the thread that runs the shell's event loop: on Linux it is a GTK dialog.

#include <string_view>

namespace kavel::platform {

void show_error_message(std::string_view caption, std::string_view text);

}  // namespace kavel::platform
