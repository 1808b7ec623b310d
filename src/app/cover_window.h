#pragma once
// What the cover list does to the notch window: stepping aside (no longer kept above, sent to the back)
// while a listed application is in front and the notch is not in use, and coming to the front when the
// page needs the user, unless it stands aside.

#include <functional>
#include <string_view>

#include "app/self_restart.h"
#include "platform/native_window.h"
#include "shell/window.h"

namespace kavel::app {

// The z-order changes the shell's window operations do not cover; the platform's unless replaced.
struct WindowStacking {
  std::function<void(platform::NativeWindow)> show_on_top;
  std::function<void(platform::NativeWindow)> send_to_bottom;
};
WindowStacking platform_stacking();

// Body of the page's set_cover: the window is never moved, resized, shown or hidden here, only its
// z-order changes.
void set_cover(shell::Window& window, std::string_view exe, bool interacting, const WindowStacking& stacking);

// Body of the page's surface_notch: shows the notch and puts it in front, without the keyboard focus.
void surface_notch(const NotchProbe& probe, const WindowStacking& stacking);

}  // namespace kavel::app
