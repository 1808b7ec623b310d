#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "platform/linux/folder_entries.h"
#include "platform/linux/os_error.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

SystemTime to_system_time(const struct timespec& ts) {
  using namespace std::chrono;
  return SystemTime(duration_cast<Clock::duration>(seconds{ts.tv_sec} + nanoseconds{ts.tv_nsec}));
}

SystemTime to_system_time(const struct statx_timestamp& ts) {
  using namespace std::chrono;
  return SystemTime(duration_cast<Clock::duration>(seconds{ts.tv_sec} + nanoseconds{ts.tv_nsec}));
}

// Room for a few hundred entries per system call; the poller thread lists folder after folder with it.
constexpr std::size_t kListingBuffer = 64 * 1024;

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  const linux_os::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return linux_os::errno_error();
  thread_local std::vector<char> buffer(kListingBuffer);
  std::vector<FolderEntry> out;
  const int err = linux_os::for_each_folder_entry(fd.get(), buffer, [&](std::string_view raw) {
    // Only what the entries are read for: their kind, size and last-write time; never a file opened.
    // The name is NUL-terminated in the kernel's buffer.
    struct statx st {};
    if (::statx(fd.get(), raw.data(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MTIME | STATX_SIZE,
                &st) != 0) {
      return;  // removed between the listing and this look-up: simply left out
    }
    FolderEntry entry;
    entry.path = folder / std::string(raw);
    entry.name = text::decode_utf8_lossy(raw);
    entry.is_link = S_ISLNK(st.stx_mode);
    entry.is_folder = S_ISDIR(st.stx_mode);
    entry.is_file = S_ISREG(st.stx_mode);
    entry.size = entry.is_file ? static_cast<std::uint64_t>(st.stx_size) : 0;
    entry.modified = to_system_time(st.stx_mtime);
    out.push_back(std::move(entry));
  });
  if (err != 0) return linux_os::errno_error(err);
  return out;
}

Result<SystemTime> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return linux_os::errno_error();
  return to_system_time(st.st_mtim);
}

}  // namespace kavel::platform
