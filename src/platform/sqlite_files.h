#pragma once
// SQLite opens a database and its -wal and -shm files itself, with the system's plain open. A FIFO or a
// device in a database's place (another program's doing) would block that open, or the first read,
// for good. Once this has run, every file SQLite opens in this process is checked on the handle SQLite
// then uses, and refused unless it is a regular file: a refused database reads as none at all.

namespace kavel::platform {

// Safe to call from any thread, any number of times; it takes effect once, before the caller goes on.
void sqlite_opens_regular_files_only();

// Each backend's part: the system call of SQLite's table that opens files, and its guarded stand-in.
struct SqliteOpenCall {
  const char* name;
  void (*replacement)();
};
SqliteOpenCall guarded_sqlite_open_call();

}  // namespace kavel::platform
