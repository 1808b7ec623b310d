#include "platform/sqlite_files.h"

#include <sqlite3.h>

#include <mutex>

namespace kavel::platform {

void sqlite_opens_regular_files_only() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    // The default file system's table of system calls, which SQLite's other file systems on this
    // system share.
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return;
    const SqliteOpenCall call = guarded_sqlite_open_call();
    vfs->xSetSystemCall(vfs, call.name, call.replacement);
  });
}

}  // namespace kavel::platform
