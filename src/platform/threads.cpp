#include "platform/threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace kavel::platform {

Status spawn_detached_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      name_current_thread(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return Status::success();
}

}  // namespace kavel::platform
