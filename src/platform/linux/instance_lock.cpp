#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/linux/os_error.h"

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using linux_os::UniqueFd;

// A folder only this user can write to, so that nobody else can hold or replace the marker.
Status check_own_folder(const std::string& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return linux_os::errno_error();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return make_error("the folder " + folder + " is not this user's own");
  }
  return Status::success();
}

Result<std::string> lock_folder() {
  if (const auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
    if (check_own_folder(*runtime)) return *runtime;
  }
  const std::string folder = "/tmp/glimmerdeck-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return linux_os::errno_error();
  if (auto own = check_own_folder(folder); !own) return own.error();
  return folder;
}

Result<UniqueFd> open_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.valid()) return linux_os::errno_error();
  return fd;
}

int lock(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

// Every copy holds the marker with a shared lock; an exclusive attempt that fails means another copy holds
// it. The attempt and the step down to a shared lock are not one operation, so they are made while holding
// a second lock, the guard, which every copy takes for that moment only.
Result<InstanceLock::Claim> InstanceLock::claim(std::string_view name) {
  auto folder = lock_folder();
  if (!folder) return folder.error();
  const std::string base = *folder + "/" + std::string(name);
  auto guard = open_lock_file(base + ".guard");
  if (!guard) return guard.error();
  if (lock(guard->get(), LOCK_EX) != 0) return linux_os::errno_error();
  auto marker = open_lock_file(base);
  if (!marker) return marker.error();

  Claim claim;
  if (lock(marker->get(), LOCK_EX | LOCK_NB) == 0) {
    if (lock(marker->get(), LOCK_SH) != 0) return linux_os::errno_error();
  } else if (errno == EWOULDBLOCK) {
    claim.existed = true;
    if (lock(marker->get(), LOCK_SH | LOCK_NB) != 0) return linux_os::errno_error();
  } else {
    return linux_os::errno_error();
  }
  claim.lock = InstanceLock(marker->release());
  return claim;  // the guard is let go here
}

void InstanceLock::close_marker(long long handle) { ::close(static_cast<int>(handle)); }

}  // namespace kavel::platform
