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
