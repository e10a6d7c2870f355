#include "platform/docstore/detail/connection.h"

#include <thread>

#include "platform/docstore/detail/sql_functions.h"

namespace olv::docstore::detail {

namespace {

// Statements are built from validated names and filter shapes, so their number is
// bounded in practice; the cap only guards against an unusual caller.
constexpr std::size_t kMaxCachedStatements = 256;

Error make_error(sqlite3* db, std::string_view table) {
  std::string message = db ? sqlite3_errmsg(db) : "out of memory";
  if (!table.empty() && message.starts_with("no such table")) {
    return Error{ErrorCode::table_missing, "The table '" + std::string(table) + "' does not exist"};
  }
  return Error{ErrorCode::storage, std::move(message)};
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, std::chrono::milliseconds busy_timeout) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> conn(new Connection(db));
  if (rc != SQLITE_OK) {
    Error error = make_error(db, {});
    error.message = "Cannot open database " + path + ": " + error.message;
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  if (register_functions(db) != SQLITE_OK) return std::unexpected(conn->last_error());
  // WAL lets readers go on while a writer holds its transaction; NORMAL syncing is
  // the usual WAL pairing (no fsync per commit, the file stays consistent).
  // Turning a new file to WAL needs it alone for a moment, and SQLite answers
  // "database is locked" at once, past its busy handler, when another
  // process opens the same new file then: the switch is tried again until
  // the busy time-out has passed.
  const auto deadline = std::chrono::steady_clock::now() + busy_timeout;
  while (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(conn->last_error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (auto r = conn->exec("PRAGMA synchronous=NORMAL"); !r) return std::unexpected(r.error());
  // Records live under random keys, so a write touches key-index pages all
  // over the file. A checkpoint every 16 MiB of journal (rather than SQLite's
  // 4 MiB) copies each such page back once for many commits, not once for
  // every other one, and syncs the file a quarter as often.
  if (auto r = conn->exec("PRAGMA wal_autocheckpoint=4096"); !r) return std::unexpected(r.error());
  return conn;
}

Connection::~Connection() {
  drop_statements();
  sqlite3_close_v2(db_);
}

void Connection::trim_statements() {
  if (statements_.size() > kMaxCachedStatements) drop_statements();
}

void Connection::drop_statements() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
}

Result<sqlite3_stmt*> Connection::prepare(const std::string& sql, std::string_view table) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(table));
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

Result<void> Connection::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Error Connection::last_error(std::string_view table) const { return make_error(db_, table); }

Result<void> bind(Connection& conn, sqlite3_stmt* stmt, const std::vector<Param>& params) {
  int index = 0;
  for (const Param& param : params) {
    ++index;
    int rc = std::visit(
        [&](const auto& value) -> int {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return sqlite3_bind_null(stmt, index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt, index, value);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt, index, value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
          } else {
            return sqlite3_bind_blob64(stmt, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC);
          }
        },
        param);
    if (rc != SQLITE_OK) return std::unexpected(conn.last_error());
  }
  return {};
}

std::string_view column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

}  // namespace olv::docstore::detail
