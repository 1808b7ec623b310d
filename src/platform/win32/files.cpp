#include "platform/files.h"

#include "platform/win32/os_error.h"
#include "util/paths.h"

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

Result<std::size_t> SharedFile::read_some(std::uint64_t offset, char* into, std::size_t n) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(handle_->h.get(), into, chunk, &got, &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return win32::os_error(err);
  }
  return static_cast<std::size_t>(got);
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

namespace {

namespace fs = std::filesystem;

// What a handle opened on a file is, when it is not a regular file.
const char* not_regular_kind(HANDLE h) {
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_PIPE: return "a pipe";
    case FILE_TYPE_CHAR: return "a device";
    default: return "a special file";
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return "a special file";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a folder";
  return nullptr;
}

// Where a write of `path` lands: a file that is a symbolic link (or another reparse point) is written at
// the file it names, so the link stays and its target gets the new bytes. Moving a new file over a link's
// target replaces whatever is there, so only a regular file may be: a folder, device or pipe fails the write.
Result<fs::path> write_target(const fs::path& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return path;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return not_a_regular_file(path, path, "a folder");
    return path;
  }
  win32::UniqueHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win32::last_error();
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD err = ::GetLastError();
      if (const char* kind = not_regular_kind(h.get())) return not_a_regular_file(path, {}, kind);
      return win32::os_error(err);
    }
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);
  }
  const fs::path target(final_path);
  if (const char* kind = not_regular_kind(h.get())) return not_a_regular_file(path, target, kind);
  return target;
}

// Temporary files of writes that were killed half-way. A write opens its temporary file without
// sharing it, so deleting one that is being written fails; a link under such a name is deleted itself.
void remove_stale_temporaries(const fs::path& folder, const fs::path& file_name) {
  WIN32_FIND_DATAW found{};
  const fs::path pattern = folder / (file_name.wstring() + L".tmp*");
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const fs::path candidate = folder / found.cFileName;
    if (is_temporary_file_name(path_to_utf8(candidate.filename()), path_to_utf8(file_name))) {
      ::DeleteFileW(candidate.c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto target = write_target(path);
  if (!target) return target.error();
  const fs::path folder = target->parent_path().empty() ? fs::path(L".") : target->parent_path();
  const fs::path file_name = target->filename();
  remove_stale_temporaries(folder, file_name);

  // The new file keeps what the user may have set on the old one (hidden, say).
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD old = ::GetFileAttributesW(target->c_str());
  const DWORD attrs = old == INVALID_FILE_ATTRIBUTES || (old & kKept) == 0 ? FILE_ATTRIBUTE_NORMAL : (old & kKept);
  // Made exclusively (CREATE_NEW also refuses a link of that name): the bytes cannot land elsewhere.
  win32::UniqueHandle h;
  fs::path tmp;
  for (int attempt = 0; attempt < 8 && !h.valid(); ++attempt) {
    tmp = folder / path_from_utf8(temporary_file_name(path_to_utf8(file_name)));
    h = win32::UniqueHandle(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr));
    if (!h.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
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
  // Write-through: the move is on disk, folder entry included, before the call returns.
  if (!::MoveFileExW(tmp.c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return win32::os_error(err);
  }
  return {};
}

}  // namespace kavel::platform
