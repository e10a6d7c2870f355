/*
 * Runs a filtered, ordered and limited select that hands back each record's id with its JSON text
 * as stored, unparsed. The query is put together in a SqlBuilder, prepared and bound on a borrowed
 * connection, and stepped to the end before anything is returned.
 */
#include <algorithm>
#include <cstdint>

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/detail/pool.h"
#include "platform/docstore/detail/sql_builder.h"
#include "platform/docstore/record_id.h"
#include "platform/docstore/table.h"

namespace olv::docstore {

namespace detail {

// The same definition as table.cpp's: a pooled lease, or the transaction's connection.
struct Borrowed {
  Lease lease;
  Connection* conn = nullptr;
};

}  // namespace detail

Result<std::vector<StoredText>> Table::select_text(const Query& query) const {
  if (!query.fields.empty())
    return fail(ErrorCode::invalid_argument, "A select of stored texts reads whole records: give no fields");
  auto b = borrow();
  if (!b) return std::unexpected(b.error());
  detail::SqlBuilder q(name_);
  // Just key and doc are read, so a vector packed into the vec column is not part of the text.
  q.sql = "SELECT key, doc FROM " + quoted_;
  if (auto r = q.where(query.where); !r) return std::unexpected(r.error());
  if (auto r = q.order_by(query.order_by); !r) return std::unexpected(r.error());
  if (query.limit) {
    q.sql += " LIMIT ?";
    // SQLite takes a negative LIMIT as no limit, so a larger count is capped before the cast.
    q.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*query.limit, INT64_MAX)));
  }
  detail::Connection& conn = *b->conn;
  auto stmt = conn.prepare(q.sql, name_);
  if (!stmt) return std::unexpected(stmt.error());
  detail::StatementUse use(*stmt);
  if (auto bound = detail::bind(conn, *stmt, q.params); !bound) return std::unexpected(bound.error());
  std::vector<StoredText> out;
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    out.push_back(StoredText{RecordId{name_, std::string(detail::column_text(*stmt, 0))}.to_string(),
                             std::string(detail::column_text(*stmt, 1))});
  }
  // An error halfway discards the rows read so far.
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(name_));
  return out;
}

}  // namespace olv::docstore
