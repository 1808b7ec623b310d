#pragma once
// The names in an open folder as the kernel lists them, a buffer-full per system call, with no per-entry
// work of the C library's on top.

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <span>
#include <string_view>

namespace kavel::platform::linux_os {

// Calls `each(name)` for every entry of the folder open as `fd`, "." and ".." left out. Gives 0, or the
// errno that ended the listing early.
template <class Each>
int for_each_folder_entry(int fd, std::span<char> buffer, Each each) {
  while (true) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") each(name);
    }
  }
}

}  // namespace kavel::platform::linux_os
