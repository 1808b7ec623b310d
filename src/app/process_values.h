#pragma once
// The application core's process-wide values: the single-instance marker (held until the process ends,
// or let go when the restart chain gives up), the notch window's native handle (stored once by the
// setup hook), and whether the user asked to quit.

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/instance_lock.h"
#include "platform/native_window.h"
#include "util/guarded.h"

namespace kavel::app {

class InstanceMarkerSlot {
 public:
  void store(platform::InstanceLock lock);
  // Takes the marker out and lets go of it; a second call finds the slot empty and does nothing.
  void release();

 private:
  std::mutex mutex_;
  std::optional<platform::InstanceLock> lock_;
};

InstanceMarkerSlot& instance_mutex();
// A handle of kind None until the setup hook has stored the notch window's.
Guarded<platform::NativeWindow>& notch_hwnd();
// Set once by quit; from then on the watchdog's checks are neutral.
std::atomic<bool>& quitting();
// Set by the watchdog once this run has kept its window on screen for about a minute; the restart paths that
// do not run on the watchdog's thread read it there.
std::atomic<bool>& healthy_run();

}  // namespace kavel::app
