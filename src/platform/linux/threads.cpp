#include <pthread.h>

#include <string>

#include "platform/threads.h"

namespace kavel::platform {

void name_current_thread(std::string_view name) {
  // The kernel keeps 16 bytes with the terminating zero; a longer name is refused, not cut.
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace kavel::platform
