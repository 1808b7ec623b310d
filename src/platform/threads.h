#pragma once
// Named, detached threads. The name is what debuggers and process viewers show for the thread.

#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kavel::platform {

// Starts a detached thread that names itself and runs body. Fails with the system's text when no
// thread can be started; body then never runs.
Status spawn_detached_thread(std::string name, std::function<void()> body);

// Names the calling thread; best effort (Linux keeps only the first 15 bytes).
void name_current_thread(std::string_view name);

}  // namespace kavel::platform
