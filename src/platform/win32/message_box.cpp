/*
 * Shows an error as a modal box with an error icon that stays on top of other windows, with no
 * owner window.
 */
#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/os_error.h"

namespace kavel::platform {

void show_error_message(std::string_view caption, std::string_view text) {
  ::MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(caption).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace kavel::platform
