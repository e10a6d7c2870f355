#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/docstore/error.h"

namespace olv::docstore::detail {

// A value bound to a '?' of a statement. Blob holds raw bytes (float32 vectors).
struct Blob {
  std::string bytes;
};
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// One SQLite connection with its prepared statements kept for reuse. Used by one
// thread at a time (the pool hands it out).
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& path, std::chrono::milliseconds busy_timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A cached statement, reset and unbound; `table` names the table the text reads,
  // so that a missing table is reported with its own error.
  Result<sqlite3_stmt*> prepare(const std::string& sql, std::string_view table = {});
  // Runs statements that need no parameters (transaction control, DDL).
  Result<void> exec(const char* sql);

  // Drops the cached statements when there are unusually many. Only called between
  // operations, when no statement is in use.
  void trim_statements();

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* handle() const { return db_; }

  // Tables seen to have their vector column on this connection.
  std::unordered_set<std::string> vector_tables;

  // The connection's last error as an Error; `table` as for prepare.
  Error last_error(std::string_view table = {}) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void drop_statements();

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Binds params to ?1..?n.
Result<void> bind(Connection& conn, sqlite3_stmt* stmt, const std::vector<Param>& params);

// Resets the statement when it goes out of scope, so a cached statement never
// keeps a read snapshot open.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

std::string_view column_text(sqlite3_stmt* stmt, int column);

}  // namespace olv::docstore::detail
