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

namespace kavel::platform {

Status create_folders(const std::filesystem::path& folder) {
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (part.empty() || so_far == so_far.root_path() || so_far == so_far.root_name()) continue;
    if (!::CreateDirectoryW(so_far.c_str(), nullptr)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return win32::os_error(err);
    }
  }
  const DWORD attrs = ::GetFileAttributesW(folder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::last_error();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return win32::os_error(ERROR_DIRECTORY);
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += L".tmp";
  win32::UniqueHandle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::last_error();
  const auto fail = [&](DWORD err) -> Status {
    h.reset();
    ::DeleteFileW(tmp.c_str());
    return win32::os_error(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t want = bytes.size() - done;
    const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
    DWORD n = 0;
    if (!::WriteFile(h.get(), bytes.data() + done, chunk, &n, nullptr)) return fail(::GetLastError());
    done += n;
  }
  if (!::FlushFileBuffers(h.get())) return fail(::GetLastError());
  h.reset();
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return win32::os_error(err);
  }
  return {};
}

}  // namespace kavel::platform
