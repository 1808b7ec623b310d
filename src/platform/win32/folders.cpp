#include "platform/folders.h"

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

// FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970-01-01.
SystemTime from_filetime(FILETIME ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;
  const auto since_1970 = static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kEpochDelta);
  return SystemTime(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{since_1970 * 100}));
}

struct FindCloser {
  HANDLE h;
  ~FindCloser() {
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW data{};
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};  // an empty folder (no "." either)
    return win32::os_error(err);
  }
  FindCloser closer{h};
  std::vector<FolderEntry> out;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.path = folder / std::wstring(name);
    entry.name = win32::narrow(name);
    entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.is_file = !entry.is_folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    entry.size = entry.is_file ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
    entry.modified = from_filetime(data.ftLastWriteTime);
    out.push_back(std::move(entry));
  } while (::FindNextFileW(h, &data));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) return win32::os_error(err);
  return out;
}

Result<SystemTime> modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return win32::last_error();
  return from_filetime(data.ftLastWriteTime);
}

}  // namespace kavel::platform
