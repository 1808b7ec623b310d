#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<std::string> SharedFile::read_at(std::uint64_t offset, std::size_t max_bytes) const {
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    const ssize_t n = ::pread(handle_->fd.get(), out.data() + got, max_bytes - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return linux_os::errno_error();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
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

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  linux_os::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return linux_os::errno_error();
  const auto fail = [&](int err) -> Status {
    fd.reset();
    ::unlink(tmp.c_str());
    return linux_os::errno_error(err);
  };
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
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return linux_os::errno_error(err);
  }
  return {};
}

}  // namespace kavel::platform
