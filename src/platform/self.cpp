#include "platform/self.h"

#include <cstdio>
#include <cstdlib>

namespace kavel::platform {

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kavel::platform
