/*
 * Keeps one owner for the marker's handle: a move takes it and leaves kNone, and release, which
 * assignment and the destructor call, closes it through the backend.
 */
#include "platform/instance_lock.h"

#include <utility>

namespace kavel::platform {

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : handle_(std::exchange(o.handle_, kNone)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, kNone);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
  if (handle_ == kNone) return;
  // Exchanging first leaves kNone behind, so a later release or the destructor closes nothing
  // twice.
  close_marker(std::exchange(handle_, kNone));
}

}  // namespace kavel::platform
