/*
 * Holds the process-wide values as function-local statics, each created on first use. release
 * swaps the marker out under the mutex and releases it after unlocking, so the release does not
 * run while the slot is locked.
 */
#include "app/process_values.h"

namespace kavel::app {

void InstanceMarkerSlot::store(platform::InstanceLock lock) {
  std::lock_guard guard(mutex_);
  lock_ = std::move(lock);
}

void InstanceMarkerSlot::release() {
  std::optional<platform::InstanceLock> taken;
  {
    std::lock_guard guard(mutex_);
    // Swapping leaves the slot empty, so a second release finds nothing to release.
    taken.swap(lock_);
  }
  if (taken) taken->release();
}

InstanceMarkerSlot& instance_mutex() {
  static InstanceMarkerSlot slot;
  return slot;
}

Guarded<platform::NativeWindow>& notch_hwnd() {
  static Guarded<platform::NativeWindow> handle;
  return handle;
}

std::atomic<bool>& quitting() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& healthy_run() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace kavel::app
