#include "platform/terminal_keys.h"

#include <string>

namespace kavel::platform {

Status keystrokes_accepted(std::size_t accepted, std::size_t planned) {
  if (accepted == planned) return Status::success();
  if (accepted == 0) {
    return make_error(
        "Windows refused the keystrokes: the target terminal is probably running elevated (as administrator), which "
        "blocks input from this app unless it is elevated too");
  }
  return make_error("Windows accepted only " + std::to_string(accepted) + " of " + std::to_string(planned) +
                    " keystrokes");
}

}  // namespace kavel::platform
