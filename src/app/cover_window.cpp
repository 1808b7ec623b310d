/*
 * Applies the cover list to the notch window's z-order. set_cover records its decision in the
 * shared standing_aside flag, and surface_notch reads that flag so it does not bring forward a
 * notch that has stepped aside.
 */
#include "app/cover_window.h"

#include "app/cover_list.h"
#include "platform/top_windows.h"

namespace kavel::app {

WindowStacking platform_stacking() { return WindowStacking{platform::show_on_top, platform::send_to_bottom}; }

void set_cover(shell::Window& window, std::string_view exe, bool interacting, const WindowStacking& stacking) {
  const bool aside = should_stand_aside(cover_list().is_listed(exe), interacting);
  // The flag is stored whatever the window calls below return.
  standing_aside().store(aside);
  (void)window.set_always_on_top(!aside);
  if (!aside) return;
  // The window is sent to the back only when a native handle of some kind is available.
  if (auto handle = window.native_handle(); handle && handle->kind != platform::NativeWindow::Kind::None) {
    stacking.send_to_bottom(*handle);
  }
}

void surface_notch(const NotchProbe& probe, const WindowStacking& stacking) {
  const platform::NativeWindow handle = probe.handle();
  if (standing_aside().load() || !owns_notch_window(probe, handle)) return;
  stacking.show_on_top(handle);
}

}  // namespace kavel::app
