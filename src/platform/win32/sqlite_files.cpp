#include "platform/sqlite_files.h"

#include <windows.h>


namespace kavel::platform {

namespace {

// SQLite's own open; anything but a file on a disk (a pipe, a console, a device) or a folder is closed
// again at once. The error is one SQLite does not wait and retry on.
HANDLE WINAPI create_regular_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE template_file) {
  const HANDLE h = ::CreateFileW(name, access, share, security, disposition, flags, template_file);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (regular) return h;
  ::CloseHandle(h);
  ::SetLastError(ERROR_BAD_FILE_TYPE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

SqliteOpenCall guarded_sqlite_open_call() {
  return SqliteOpenCall{"CreateFileW", reinterpret_cast<void (*)()>(&create_regular_file)};
}

}  // namespace kavel::platform
