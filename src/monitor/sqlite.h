#pragma once
// A read-only SQLite connection and its statements, for the databases other programs keep. Queries
// take their values as bound parameters only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kavel::monitor {

class SqliteStatement;

class SqliteDb {
 public:
  // Opens an existing database for reading only (never creating it), waiting at most `busy` for a lock.
  static Result<SqliteDb> open_read_only(const std::filesystem::path& path, std::chrono::milliseconds busy);

  SqliteDb(SqliteDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  SqliteDb& operator=(SqliteDb&& o) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb();

  Result<SqliteStatement> prepare(std::string_view sql) const;

  // The files SQLite keeps this database in, as it names them itself: the database file (reached
  // through a link, on Linux by the path the link leads to) and its write-ahead log and shared-memory
  // index, which SQLite keeps beside that name. Nothing when SQLite names no file.
  struct Files {
    std::filesystem::path database;
    std::filesystem::path log;
    std::filesystem::path shared_memory;
  };
  std::optional<Files> files() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&& o) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  Status bind(int index, std::int64_t value);
  Status bind(int index, std::string_view text);

  // Advances to the next row: true for a row, false at the end.
  Result<bool> step();

  // Column values of the current row; a value of another storage class is absent (no conversion).
  std::optional<std::int64_t> column_int(int column) const;
  std::optional<std::string> column_text(int column) const;  // invalid UTF-8 replaced
  bool column_is_null(int column) const;

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace kavel::monitor
