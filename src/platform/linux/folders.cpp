#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "platform/linux/os_error.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

SystemTime to_system_time(const struct timespec& ts) {
  using namespace std::chrono;
  return SystemTime(duration_cast<Clock::duration>(seconds{ts.tv_sec} + nanoseconds{ts.tv_nsec}));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return linux_os::errno_error();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return linux_os::errno_error(err);
  }
  std::vector<FolderEntry> out;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return linux_os::errno_error();
      break;
    }
    const std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // An entry removed between the listing and this look-up is simply left out.
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry entry;
    entry.path = folder / std::string(raw);
    entry.name = path_to_utf8(std::filesystem::path(std::string(raw)));
    entry.is_link = S_ISLNK(st.st_mode);
    entry.is_folder = S_ISDIR(st.st_mode);
    entry.is_file = S_ISREG(st.st_mode);
    entry.size = entry.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.modified = to_system_time(st.st_mtim);
    out.push_back(std::move(entry));
  }
  return out;
}

Result<SystemTime> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return linux_os::errno_error();
  return to_system_time(st.st_mtim);
}

}  // namespace kavel::platform
