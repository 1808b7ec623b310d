#pragma once
// Waits for something another process or thread brings about, checking every 20 ms.

#include <chrono>
#include <functional>
#include <thread>

namespace kavel::testing {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace kavel::testing
