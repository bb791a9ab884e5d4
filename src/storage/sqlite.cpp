/*
 * Wraps SQLite's C handles in objects that own them and turns failed calls into SqliteError. A
 * Connection opens the database and prepares Statements; a Statement is bound, stepped row by row,
 * read by column, and reset before it runs again. Where a result code is checked, message and
 * extended code are taken from the connection at once, since a later call on it may overwrite
 * them.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace pellonex::storage {
namespace {

std::string message_of(sqlite3* db, int rc) {
  // Without a handle (out of memory at open) only the code's text is known.
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

[[noreturn]] void fail_with(sqlite3* db, int rc) {
  throw SqliteError(message_of(db, rc), db ? sqlite3_extended_errcode(db) : rc);
}

}  // namespace

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff gives 5, SQLITE_BUSY.
bool SqliteError::is_busy() const { return (code_ & 0xff) == SQLITE_BUSY; }

Connection::Connection(const std::string& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, and the error text lives in it,
    // so the exception is built before the close. The destructor does not run for a constructor
    // that throws, hence the close here.
    SqliteError error(message_of(db_, rc), db_ ? sqlite3_extended_errcode(db_) : rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw error;
  }
}

Connection::~Connection() {
  // With statements still unfinalized, close_v2 defers the real close until the last of them is
  // finalized.
  if (db_) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

void Connection::set_extended_result_codes(bool on) { sqlite3_extended_result_codes(db_, on ? 1 : 0); }

void Connection::set_busy_timeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) fail_with(db_, rc);
}

void Connection::execute_batch(const std::string& sql) {
  char* raw = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &raw);
  if (rc != SQLITE_OK) {
    // The text is copied before sqlite3_free releases the buffer SQLite allocated for it.
    std::string message = raw ? raw : message_of(db_, rc);
    sqlite3_free(raw);
    throw SqliteError(message, sqlite3_extended_errcode(db_));
  }
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means the view needs no terminating NUL. The null tail argument drops
  // whatever follows the first statement; scripts go through execute_batch.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail_with(db_, rc);
  }
  return Statement(db_, stmt);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }


Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Only the source's stmt_ is cleared, which is enough to have the statement finalized once.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

void Statement::fail_bind() const { throw SqliteError(sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)); }

void Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may die right after the call.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail_bind();
}

void Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail_bind();
}

void Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail_bind();
}

void Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail_bind();
}

void Statement::bind(int index, const std::optional<std::string>& value) {
  value ? bind_text(index, *value) : bind_null(index);
}

void Statement::bind(int index, const std::optional<std::int64_t>& value) {
  value ? bind_int64(index, *value) : bind_null(index);
}

void Statement::bind(int index, const std::optional<double>& value) {
  value ? bind_double(index, *value) : bind_null(index);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail_with(db_, rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because it only repeats the failure of the last step, which step() has
  // already thrown. A reset alone keeps the old bindings, hence the separate clearing.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  // sqlite3_column_text before sqlite3_column_bytes, so the size is that of
  // the text form (the documented safe order).
  const auto* p = sqlite3_column_text(stmt_, index);
  if (!p) return {};
  // Built with an explicit size, so NUL bytes inside the value survive.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
}

}  // namespace pellonex::storage
