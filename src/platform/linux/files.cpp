#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/os_error.h"

namespace kavel::platform {

void linux_os::UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

struct SharedFile::Handle {
  linux_os::UniqueFd fd;
};

SharedFile::SharedFile(std::unique_ptr<Handle> h) : handle_(std::move(h)) {}
SharedFile::SharedFile(SharedFile&&) noexcept = default;
SharedFile& SharedFile::operator=(SharedFile&&) noexcept = default;
SharedFile::~SharedFile() = default;

Result<SharedFile> SharedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return linux_os::errno_error();
  auto h = std::make_unique<Handle>();
  h->fd = linux_os::UniqueFd(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return linux_os::errno_error(EISDIR);
  return SharedFile(std::move(h));
}

std::optional<std::uint64_t> SharedFile::size() const {
  struct stat st {};
  if (::fstat(handle_->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> SharedFile::read_some(std::uint64_t offset, char* into, std::size_t n) const {
  for (;;) {
    const ssize_t got = ::pread(handle_->fd.get(), into, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return linux_os::errno_error();
  }
}

}  // namespace kavel::platform

namespace kavel::platform {

Status create_folders(const std::filesystem::path& folder) {
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (so_far == so_far.root_path() || part.empty()) continue;
    if (::mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST) return linux_os::errno_error();
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return linux_os::errno_error();
  if (!S_ISDIR(st.st_mode)) return linux_os::errno_error(ENOTDIR);
  return {};
}

namespace {

namespace fs = std::filesystem;

// Where a write of `path` lands, and what is there now (nothing for a file still to be made).
struct WriteTarget {
  fs::path path;
  std::optional<struct stat> existing;
};

// A file that is a symbolic link (a settings file kept in a dotfiles checkout) is written at the end of
// its links, so the link stays and its target gets the new bytes.
Result<WriteTarget> write_target(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return WriteTarget{at, std::nullopt};  // a new file, or one a link names but that is not made yet
      return linux_os::errno_error();
    }
    if (!S_ISLNK(st.st_mode)) return WriteTarget{at, st};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return linux_os::errno_error();
    if (static_cast<std::size_t>(n) >= target.size()) return linux_os::errno_error(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    const fs::path next(target);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return linux_os::errno_error(ELOOP);
}

const char* kind_of(mode_t mode) {
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

int lock_now(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Temporary files of writes that were killed half-way. A write holds a lock on its temporary file until
// it has been renamed, so a file nobody holds is a leftover; anything else under such a name (a link
// planted there, say) is removed too, without being followed.
void remove_stale_temporaries(const fs::path& folder, const std::string& file_name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path();
    if (!is_temporary_file_name(candidate.filename().string(), file_name)) continue;
    linux_os::UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (fd.valid() && S_ISREG(st.st_mode) && lock_now(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
    ::unlink(candidate.c_str());
  }
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto found = write_target(path);
  if (!found) return found.error();
  const fs::path& target = found->path;
  // Renaming over a link's target replaces whatever is there: a settings file linked to /dev/zero would
  // take the place of the device itself. Only a regular file is ours to replace.
  if (found->existing && !S_ISREG(found->existing->st_mode)) {
    return not_a_regular_file(path, target, kind_of(found->existing->st_mode));
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string file_name = target.filename().string();
  remove_stale_temporaries(folder, file_name);

  // The new file keeps the old one's permissions (a private 600 stays 600); a new one gets the umask's.
  const bool replacing = found->existing.has_value();
  // Made exclusively and never through a link: nobody can have the bytes land anywhere else.
  linux_os::UniqueFd fd;
  fs::path tmp;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    tmp = folder / temporary_file_name(file_name);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    replacing ? 0600 : 0666));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return linux_os::errno_error();
  const auto fail = [&](int err) -> Status {
    ::unlink(tmp.c_str());
    fd.reset();
    return linux_os::errno_error(err);
  };
  if (lock_now(fd.get(), LOCK_EX) != 0) return fail(errno);
  if (replacing && ::fchmod(fd.get(), found->existing->st_mode & 07777) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Renamed while still held, so that no other write takes it for a leftover in between.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return linux_os::errno_error();
  // The rename is an entry of the folder: without this it could be lost to a power cut after we
  // reported success. Folders that cannot be synced still hold the new file.
  if (linux_os::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    (void)::fsync(dir.get());
  }
  return {};
}

}  // namespace kavel::platform
