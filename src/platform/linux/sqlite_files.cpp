#include "platform/sqlite_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavel::platform {

namespace {

// SQLite's own open, but without blocking (a FIFO with no writer, a terminal waiting for a carrier)
// and without making a terminal the process's controlling one; anything but a regular file is closed
// again at once.
int open_regular_file(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int refused = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = refused;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

SqliteOpenCall guarded_sqlite_open_call() {
  return SqliteOpenCall{"open", reinterpret_cast<void (*)()>(&open_regular_file)};
}

}  // namespace kavel::platform
