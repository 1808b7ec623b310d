#include "platform/window_style.h"

namespace kavel::platform {

Status disable_corner_rounding(NativeWindow) {
  // X11 has no corner-rounding setting of its own; a compositor that rounds does so by its own rules.
  return make_error("corner rounding is not a window setting on X11");
}

}  // namespace kavel::platform
