// Reads that hand out the stored text (or only the keys) of records instead of
// documents.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/detail/pool.h"
#include "platform/docstore/detail/sql_builder.h"
#include "platform/docstore/table.h"

namespace olv::docstore {

namespace {

// Such a table keeps the vector values in a separate column, so its JSON text alone would lack a
// field. select_text and get_text refuse it here, before a connection is borrowed; select_keys has
// no need to, as it hands out no content.
Result<void> text_refused(const TableOptions& options, std::string_view table) {
  if (options.vector_field.empty()) return {};
  return fail(ErrorCode::invalid_argument,
              "The table '" + std::string(table) + "' keeps a vector field outside its stored text");
}

// Runs the built query, handing each row's statement to `row` until it
// answers false.
Result<void> each_row(detail::Connection& conn, const detail::SqlBuilder& q, const std::string& table,
                      const std::function<bool(sqlite3_stmt*)>& row) {
  auto stmt = conn.prepare(q.sql, table);
  if (!stmt) return std::unexpected(stmt.error());
  detail::StatementUse use(*stmt);
  if (auto r = detail::bind(conn, *stmt, q.params); !r) return std::unexpected(r.error());
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    // A callback that answers false ends the read as a success, so the check of rc below is
    // skipped.
    if (!row(*stmt)) return {};
  }
  // The loop also ends on an error, and only SQLITE_DONE means that the rows ran out. Rows handed
  // over before the error are not taken back, so a caller must look at the result before relying
  // on what it gathered.
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(table));
  return {};
}

}  // namespace

Result<void> Table::select_text(const Query& query,
                                const std::function<bool(std::string_view key, std::string_view text)>& row) const {
  if (!query.fields.empty()) return fail(ErrorCode::invalid_argument, "A read of stored texts reads whole records");
  if (auto r = text_refused(options_, name_); !r) return r;
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = "SELECT key, doc FROM " + quoted_;
  // Filter, order and limit are added in the order SQL requires, and the limit's value goes last
  // into params to match its place among the question marks.
  if (auto r = q.where(query.where); !r) return std::unexpected(r.error());
  if (auto r = q.order_by(query.order_by); !r) return std::unexpected(r.error());
  if (query.limit) {
    q.sql += " LIMIT ?";
    // SQLite takes a signed 64-bit limit and reads a negative one as no limit. A size_t of 2^63
    // would turn negative in the cast, so it is capped at INT64_MAX first.
    q.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*query.limit, INT64_MAX)));
  }
  return each_row(*b->conn, q, name_, [&](sqlite3_stmt* stmt) {
    return row(detail::column_text(stmt, 0), detail::column_text(stmt, 1));
  });
}

Result<void> Table::select_keys(const Filter& where, const std::function<bool(std::string_view key)>& key) const {
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  q.sql = "SELECT key FROM " + quoted_;
  if (auto r = q.where(where); !r) return std::unexpected(r.error());
  q.sql += " ORDER BY key";
  return each_row(*b->conn, q, name_, [&](sqlite3_stmt* stmt) { return key(detail::column_text(stmt, 0)); });
}

Result<std::optional<std::string>> Table::get_text(std::string_view key) const {
  if (auto r = text_refused(options_, name_); !r) return std::unexpected(r.error());
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::Connection& conn = *b->conn;
  auto stmt = conn.prepare("SELECT doc FROM " + quoted_ + " WHERE key = ?", name_);
  if (!stmt) return std::unexpected(stmt.error());
  detail::StatementUse use(*stmt);
  // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, which holds because key
  // outlives the single step below. The explicit length means key needs no terminating zero.
  sqlite3_bind_text64(*stmt, 1, key.data(), key.size(), SQLITE_STATIC, SQLITE_UTF8);
  const int rc = sqlite3_step(*stmt);
  // The text is copied into a string of its own, since SQLite's column memory does not last beyond
  // the statement's next step or reset.
  if (rc == SQLITE_ROW) return std::optional<std::string>(std::string(detail::column_text(*stmt, 0)));
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  return std::unexpected(conn.last_error(name_));
}

}  // namespace olv::docstore
