#include "platform/folders.h"

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

// FILETIME counts 100 ns from 1601-01-01; the system clock counts from 1970-01-01.
SystemTime from_filetime(FILETIME ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  // Whole seconds apart from the rest: in nanoseconds, a time past 2262 would not fit.
  const auto seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
  const auto nanoseconds = static_cast<std::int64_t>(ticks % kTicksPerSecond) * 100;
  return saturated_system_time(seconds, nanoseconds);
}

struct FindCloser {
  HANDLE h;
  ~FindCloser() {
    if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};

FolderEntry entry_of(const WIN32_FIND_DATAW& data, const SharedNativeText& folder) {
  const std::wstring_view name(data.cFileName);
  FolderEntry entry;
  entry.name = win32::narrow(name);
  // A name holding a lone surrogate does not come back from its UTF-8 form.
  if (win32::widen(entry.name) != name) entry.own_name = std::make_shared<const NativeText>(name);
  entry.folder = folder;
  entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.is_file = !entry.is_folder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  entry.size = entry.is_file ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
  entry.modified = from_filetime(data.ftLastWriteTime);
  return entry;
}

}  // namespace

Result<bool> relist_folder(const SharedNativeText& folder, std::vector<FolderEntry>& entries) {
  const std::wstring pattern = (std::filesystem::path(*folder) / L"*").wstring();
  WIN32_FIND_DATAW data{};
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  Relisting relisting(entries);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return relisting.finish();  // an empty folder (no "." either)
    return win32::os_error(err);
  }
  FindCloser closer{h};
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    FolderEntry entry = entry_of(data, folder);
    relisting.next([&](const FolderEntry& kept) { return kept == entry; }, [&] { return std::move(entry); });
  } while (::FindNextFileW(h, &data));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) return win32::os_error(err);
  return relisting.finish();
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  std::vector<FolderEntry> out;
  auto listed = relist_folder(std::make_shared<const NativeText>(folder.native()), out);
  if (!listed) return listed.error();
  return out;
}

Status refresh_entry(FolderEntry& entry) {
  // The entry's own path, without a wildcard, finds just that entry, with what a listing shows of it.
  WIN32_FIND_DATAW data{};
  HANDLE h = ::FindFirstFileExW(entry.path().c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return win32::last_error();
  FindCloser closer{h};
  const FolderEntry now = entry_of(data, entry.folder);
  if (now.native_name() != entry.native_name()) return win32::os_error(ERROR_FILE_NOT_FOUND);
  entry.take_attributes(now);
  return Status::success();
}

Result<SystemTime> modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return win32::last_error();
  return from_filetime(data.ftLastWriteTime);
}

Result<SystemTime> target_modified_time(const std::filesystem::path& path) {
  // Opened for its attributes alone, which follows links to the file they lead to; a folder needs the
  // backup flag to be opened at all.
  const win32::UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return win32::last_error();
  FILETIME written{};
  if (!::GetFileTime(file.get(), nullptr, nullptr, &written)) return win32::last_error();
  return from_filetime(written);
}

}  // namespace kavel::platform
