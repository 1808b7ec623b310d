#pragma once
// The single-instance marker: a named object every copy of the program holds for as long as it runs, so a
// copy that starts can tell whether another one already does. It is never waited on; holding it is all.
//
// Windows: a named mutex in the logon session's namespace. Linux: a lock file held with a shared flock,
// in $XDG_RUNTIME_DIR or else in a folder of this user's own under /tmp, so it is per user as well.

#include <string_view>

#include "util/result.h"

namespace kavel::platform {

class InstanceLock {
 public:
  struct Claim;
  // Opens (creating when missing) the marker of that name and holds it. `existed` tells whether another
  // process held it already. Fails with the system's text when the marker cannot be made at all.
  static Result<Claim> claim(std::string_view name);

  InstanceLock() = default;
  InstanceLock(InstanceLock&& o) noexcept;
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  bool held() const { return handle_ != kNone; }
  // Lets go of the marker; a copy started afterwards no longer sees this one.
  void release();

 private:
  static constexpr long long kNone = -1;
  explicit InstanceLock(long long handle) : handle_(handle) {}
  static void close_marker(long long handle);  // the backend's
  long long handle_ = kNone;  // a file descriptor or a HANDLE, as the backend keeps it
};

struct InstanceLock::Claim {
  InstanceLock lock;
  bool existed = false;
};

}  // namespace kavel::platform
