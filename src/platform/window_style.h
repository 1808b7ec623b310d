#pragma once
// Window styling that the shell's window operations do not cover.

#include "platform/native_window.h"
#include "util/result.h"

namespace kavel::platform {

// Switches the system's rounding of the window's corners off, so the page's own outline is what the user sees.
// Only Windows 11 rounds top-level windows; elsewhere this reports that there is nothing to switch.
Status disable_corner_rounding(NativeWindow window);

}  // namespace kavel::platform
