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

SystemTime to_system_time(const struct timespec& ts) { return saturated_system_time(ts.tv_sec, ts.tv_nsec); }

SystemTime to_system_time(const struct statx_timestamp& ts) { return saturated_system_time(ts.tv_sec, ts.tv_nsec); }

// Room for a few hundred entries per system call; the poller thread lists folder after folder with it.
constexpr std::size_t kListingBuffer = 64 * 1024;

// Only what the entries are read for: their kind, size and last-write time; never a file opened.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MTIME | STATX_SIZE;
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;

// What a listing shows of an entry besides its name.
FolderEntry attributes_of(const struct statx& st) {
  FolderEntry a;
  a.is_link = S_ISLNK(st.stx_mode);
  a.is_folder = S_ISDIR(st.stx_mode);
  a.is_file = S_ISREG(st.stx_mode);
  a.size = a.is_file ? static_cast<std::uint64_t>(st.stx_size) : 0;
  a.modified = to_system_time(st.stx_mtime);
  return a;
}

// The kept entry is the one named `raw` when its name, as the system spells it, is those bytes.
bool same_name(const FolderEntry& e, std::string_view raw) {
  return e.own_name ? std::string_view(*e.own_name) == raw : std::string_view(e.name) == raw;
}

}  // namespace

Result<bool> relist_folder(const SharedNativeText& folder, std::vector<FolderEntry>& entries) {
  const linux_os::UniqueFd fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return linux_os::errno_error();
  thread_local std::vector<char> buffer(kListingBuffer);
  Relisting relisting(entries);
  const int err = linux_os::for_each_folder_entry(fd.get(), buffer, [&](std::string_view raw) {
    // The name is NUL-terminated in the kernel's buffer.
    struct statx st {};
    if (::statx(fd.get(), raw.data(), kStatxFlags, kStatxMask, &st) != 0) {
      return;  // removed between the listing and this look-up: simply left out
    }
    FolderEntry entry = attributes_of(st);
    relisting.next([&](const FolderEntry& kept) { return same_name(kept, raw) && kept.same_attributes(entry); },
                   [&] {
                     entry.name = text::decode_utf8_lossy(raw);
                     if (std::string_view(entry.name) != raw) entry.own_name = std::make_shared<const NativeText>(raw);
                     entry.folder = folder;
                     return std::move(entry);
                   });
  });
  if (err != 0) return linux_os::errno_error(err);
  return relisting.finish();
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  auto listed = relist_folder(std::make_shared<const NativeText>(folder.native()), out);
  if (!listed) return listed.error();
  return out;
}

Status refresh_entry(FolderEntry& entry) {
  struct statx st {};
  if (::statx(AT_FDCWD, entry.path().c_str(), kStatxFlags, kStatxMask, &st) != 0) return linux_os::errno_error();
  entry.take_attributes(attributes_of(st));
  return Status::success();
}

Result<SystemTime> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return linux_os::errno_error();
  return to_system_time(st.st_mtim);
}

Result<SystemTime> target_modified_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return linux_os::errno_error();
  return to_system_time(st.st_mtim);
}

}  // namespace kavel::platform
