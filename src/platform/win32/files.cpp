#include "platform/files.h"

#include "platform/win32/os_error.h"

namespace kavel::platform {

struct SharedFile::Handle {
  win32::UniqueHandle h;
};

SharedFile::SharedFile(std::unique_ptr<Handle> h) : handle_(std::move(h)) {}
SharedFile::SharedFile(SharedFile&&) noexcept = default;
SharedFile& SharedFile::operator=(SharedFile&&) noexcept = default;
SharedFile::~SharedFile() = default;

Result<SharedFile> SharedFile::open(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error();
  auto handle = std::make_unique<Handle>();
  handle->h = win32::UniqueHandle(h);
  return SharedFile(std::move(handle));
}

std::optional<std::uint64_t> SharedFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_->h.get(), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::string> SharedFile::read_at(std::uint64_t offset, std::size_t max_bytes) const {
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    OVERLAPPED at{};
    const std::uint64_t pos = offset + got;
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    const std::size_t want = max_bytes - got;
    const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
    DWORD n = 0;
    if (!::ReadFile(handle_->h.get(), out.data() + got, chunk, &n, &at)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return win32::os_error(err);
    }
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

}  // namespace kavel::platform
