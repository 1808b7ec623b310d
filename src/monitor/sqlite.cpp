/*
 * Wraps the SQLite C API in two move-only owners: SqliteDb holds a read-only connection, and
 * SqliteStatement holds a prepared statement plus the connection it reports errors through. Any
 * failing call becomes an Error carrying SQLite's message. A statement uses its connection without
 * owning it, so it must be destroyed before the SqliteDb that prepared it. Typical use is
 * open_read_only, then prepare, bind, and step until it returns false, reading columns after each
 * true step.
 */
#include "monitor/sqlite.h"

#include <sqlite3.h>

#include "platform/sqlite_files.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

Error sqlite_error(sqlite3* db, int rc) {
  // The connection's message describes the specific failure; without a connection, only the
  // generic text for the code is available.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{msg != nullptr ? msg : "database error"};
}

}  // namespace

Result<SqliteDb> SqliteDb::open_read_only(const std::filesystem::path& path, std::chrono::milliseconds busy) {
  // The databases read here are other programs' files: one that is not a regular file would hold this
  // thread in the open for good.
  platform::sqlite_opens_regular_files_only();
  sqlite3* db = nullptr;
  // No URI interpretation: the path is a plain file name whatever characters it holds.
  const std::string name = path_to_utf8(path);
  // READONLY fails instead of creating a missing file. NOMUTEX drops SQLite's per-connection lock,
  // so one SqliteDb must not be used from two threads at once.
  const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = sqlite_error(db, rc);
    // sqlite3_open_v2 can hand back a handle even when it fails, and it must still be closed;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return err;
  }
  // A locked database is retried for up to this many milliseconds before a step reports it busy.
  // The count is narrowed to int.
  sqlite3_busy_timeout(db, static_cast<int>(busy.count()));
  return SqliteDb(db);
}

SqliteDb& SqliteDb::operator=(SqliteDb&& o) noexcept {
  // Guards against self-move, which would otherwise close the connection it is about to keep.
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

SqliteDb::~SqliteDb() {
  if (db_ != nullptr) sqlite3_close(db_);
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  // Passing the size means the SQL need not be null-terminated. Only the first statement in it is
  // compiled.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return SqliteStatement(stmt, db_);
}

std::optional<SqliteDb::Files> SqliteDb::files() const {
  const sqlite3_filename name = sqlite3_db_filename(db_, "main");
  // SQLite gives an empty name for in-memory and temporary databases, which have no files to
  // report.
  if (name == nullptr || *name == '\0') return std::nullopt;
  const char* log = sqlite3_filename_wal(name);
  const std::string database(name);
  // Uses the log name SQLite derives when it gives one, and falls back to the database name plus
  // "-wal"; the shared-memory name is always the database name plus "-shm".
  return Files{path_from_utf8(database), path_from_utf8(log != nullptr ? std::string_view(log) : database + "-wal"),
               path_from_utf8(database + "-shm")};
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    // The source keeps its db_ pointer, which is harmless because only stmt_ is ever released.
    db_ = o.db_;
    o.stmt_ = nullptr;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Status SqliteStatement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Status SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  const int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  return {};
}

Result<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, including a busy result after the timeout, becomes an error rather than the
  // end of the rows.
  return sqlite_error(db_, rc);
}

std::optional<std::int64_t> SqliteStatement::column_int(int column) const {
  // No coercion takes place: a REAL or TEXT value gives nothing instead of a converted integer.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> SqliteStatement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  // The text is fetched before the byte count, so the count matches the text form SQLite has just
  // produced.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // A null pointer for a TEXT column gives an empty string instead of failing.
  if (p == nullptr) return std::string();
  return text::decode_utf8_lossy(std::string_view(p, static_cast<std::size_t>(n)));
}

}  // namespace kavel::monitor
