// A thin RAII layer over SQLite's C API: a connection, and a prepared
// statement that binds by position and reads columns by index, finalized by
// its destructor. Failures throw SqliteError carrying SQLite's own message
// ("file is not a database").
#pragma once

#include "support/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace pellonex::storage {

class Statement;

// A failure reported by SQLite: its message, and its (extended) result code
// for the callers that tell one failure from another.
class SqliteError : public Error {
 public:
  SqliteError(const std::string& message, int code) : Error(message), code_(code) {}
  int code() const { return code_; }
  // SQLITE_BUSY or one of its extended forms: another connection holds a lock.
  bool is_busy() const;

 private:
  int code_;
};

class Connection {
 public:
  // sqlite3_open_v2 with the given SQLITE_OPEN_* flags. This and every
  // failure below throw SqliteError with SQLite's message.
  Connection(const std::string& path, int flags);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void set_extended_result_codes(bool on);
  void set_busy_timeout(int milliseconds);

  // Runs a script of several statements; rows they return are ignored.
  void execute_batch(const std::string& sql);
  Statement prepare(std::string_view sql);
  // Rows changed by the last INSERT, UPDATE or DELETE of this connection.
  std::int64_t changes() const;

 private:
  sqlite3* db_ = nullptr;
};

// The storage class of a column value.
enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1.
  void bind_text(int index, std::string_view value);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_null(int index);
  void bind(int index, const std::optional<std::string>& value);
  void bind(int index, const std::optional<std::int64_t>& value);
  void bind(int index, const std::optional<double>& value);

  // Advances to the next row: true when one is there, false when done.
  // Throws on a failure (busy timeout, I/O, constraint, type mismatch).
  bool step();
  // Steps through to the end, for statements that return no rows.
  void run();
  // Makes the statement ready to run again, with every parameter unbound.
  void reset();

  // Columns are numbered from 0 and read from the current row.
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // The raw bytes of a TEXT (or BLOB) value; empty for NULL.
  std::string column_text(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  [[noreturn]] void fail_bind() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace pellonex::storage
