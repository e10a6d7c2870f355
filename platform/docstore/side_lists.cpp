/*
 * Keeps lists of texts beside a table's records, one row per item, in a table of their own. A call
 * borrows the owner table's connection, takes the SQL texts made for that table from sql_of and
 * runs them as prepared statements. Reads and deletions treat a missing rows table as empty;
 * append and replace go through writing(), which makes the table and tries once more. Positions
 * serve to order the items within a list and may have gaps.
 */
#include "platform/docstore/side_lists.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>

#include "platform/docstore/detail/atomically.h"
#include "platform/docstore/detail/connection.h"
#include "platform/docstore/detail/pool.h"
#include "platform/docstore/detail/sql_builder.h"

namespace olv::docstore {

namespace {

using detail::Connection;
using detail::StatementUse;

// Rows keyed by (owner, field, pos): one list reads in order from the primary
// key; the second index answers "does it hold" and "who holds" without a scan.
struct Sql {
  std::string name;  // "<table>#lists", for errors and statement caching
  std::string create, create_index, read, insert, place, remove, clear, drop, holders;

  explicit Sql(const std::string& table) : name(table + "#lists") {
    const std::string q = detail::quote_table(name);
    const std::string qi = detail::quote_table(table + "#lists_item");
    // WITHOUT ROWID keeps the rows themselves in primary key order, so one owner's lists lie
    // together.
    create = "CREATE TABLE IF NOT EXISTS " + q +
             "(owner TEXT NOT NULL, field TEXT NOT NULL, pos INTEGER NOT NULL, item TEXT NOT NULL, "
             "PRIMARY KEY(owner, field, pos)) WITHOUT ROWID";
    create_index = "CREATE INDEX IF NOT EXISTS " + qi + " ON " + q + "(field, item, owner)";
    read = "SELECT field, item FROM " + q + " WHERE owner = ?1 ORDER BY field, pos";
    insert = "INSERT INTO " + q + "(owner, field, pos, item) VALUES(?1, ?2, ?3, ?4)";
    // Where an append goes, in one step: whether the list holds the item
    // already, and the position after its last item (0 for an empty list).
    // (An INSERT ... SELECT from the same table would copy the rows it reads
    // into a scratch table first.)
    place = "SELECT (SELECT 1 FROM " + q + " WHERE field = ?2 AND item = ?3 AND owner = ?1 LIMIT 1), " +
            "(SELECT coalesce(max(pos) + 1, 0) FROM " + q + " WHERE owner = ?1 AND field = ?2)";
    // Leaves gaps in pos, which reading ignores: after the item at 1 is taken out of positions 0,
    // 1, 2 the rows are 0 and 2, and the next append gets 3.
    remove = "DELETE FROM " + q + " WHERE field = ?2 AND item = ?3 AND owner = ?1";
    clear = "DELETE FROM " + q + " WHERE owner = ?1 AND field = ?2";
    drop = "DELETE FROM " + q + " WHERE owner = ?1";
    holders = "SELECT DISTINCT owner FROM " + q + " WHERE field = ?1 AND item = ?2 ORDER BY owner";
  }
};

// The statements of one table's lists, made once: every call names its
// statements by these texts (the connection keeps them prepared by text).
const Sql& sql_of(const std::string& table) {
  // Entries are not erased and each Sql sits behind its own pointer, so the returned reference
  // stays valid after the lock is gone.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<const Sql>, std::less<>> made;
  const std::lock_guard lock(guard);
  auto it = made.find(table);
  if (it == made.end()) it = made.emplace(table, std::make_unique<const Sql>(table)).first;
  return *it->second;
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_STATIC makes no copy: the text must stay unchanged until the statement is done with it.
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// Steps a statement without result rows; the number of rows changed.
Result<std::size_t> run(Connection& conn, const Sql& sql, const std::string& text,
                        std::initializer_list<std::string_view> texts) {
  auto stmt = conn.prepare(text, sql.name);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  int i = 0;
  // The order of the texts is the numbering of the parameters: the first is ?1.
  for (std::string_view t : texts) bind_text(*stmt, ++i, t);
  if (sqlite3_step(*stmt) != SQLITE_DONE) return std::unexpected(conn.last_error(sql.name));
  return static_cast<std::size_t>(sqlite3_changes(conn.handle()));
}

Result<void> define_on(Connection& conn, const Sql& sql) {
  if (auto r = conn.exec(sql.create.c_str()); !r) return r;
  return conn.exec(sql.create_index.c_str());
}

bool missing(const Error& e) { return e.code == ErrorCode::table_missing; }

Result<void> insert(Connection& conn, const Sql& sql, std::string_view key, std::string_view field, std::int64_t pos,
                    std::string_view item) {
  auto stmt = conn.prepare(sql.insert, sql.name);
  if (!stmt) return std::unexpected(stmt.error());
  StatementUse use(*stmt);
  bind_text(*stmt, 1, key);
  bind_text(*stmt, 2, field);
  sqlite3_bind_int64(*stmt, 3, pos);
  bind_text(*stmt, 4, item);
  if (sqlite3_step(*stmt) != SQLITE_DONE) return std::unexpected(conn.last_error(sql.name));
  return {};
}

// Runs a write all-or-nothing; when the rows' table does not exist yet, makes
// it and runs the write again. A write whose only change is its last
// statement needs no savepoint inside the caller's transaction.
template <class T, class F>
Result<T> writing(Connection& conn, const Sql& sql, F&& write, bool one_change = false) {
  // May run write twice, so write must work out everything afresh: append looks up its position
  // again and replace starts again at 0.
  auto run_once = [&]() -> Result<T> {
    if (one_change && conn.in_transaction()) return write();
    return detail::atomically<T>(conn, write);
  };
  auto result = run_once();
  if (!result && missing(result.error())) {
    // The table is made on this error alone, so ordinary writes don't pay for a CREATE; within a
    // caller's transaction it goes away again on rollback.
    if (auto d = define_on(conn, sql); !d) return std::unexpected(d.error());
    result = run_once();
  }
  return result;
}

}  // namespace

// Makes the rows table ahead of the first write; both statements say IF NOT EXISTS, so calling it
// again changes nothing.
Result<void> SideLists::define() const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  return define_on(*b->conn, sql_of(owner_.name()));
}

Result<std::map<std::string, std::vector<std::string>, std::less<>>> SideLists::read(std::string_view key) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  const Sql& sql = sql_of(owner_.name());
  std::map<std::string, std::vector<std::string>, std::less<>> out;
  auto stmt = conn.prepare(sql.read, sql.name);
  if (!stmt) {
    if (missing(stmt.error())) return out;  // nothing was ever listed aside
    return std::unexpected(stmt.error());
  }
  StatementUse use(*stmt);
  bind_text(*stmt, 1, key);
  int rc;
  std::vector<std::string>* list = nullptr;
  std::string_view current;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
    const std::string_view field = detail::column_text(*stmt, 0);
    // Rows come sorted by field, so a change of field starts a new list, and the pointer to it can
    // be kept between rows.
    if (list == nullptr || field != current) {
      auto [at, added] = out.try_emplace(std::string(field));
      list = &at->second;
      // Points at the map's own key, because the view in field ends with the next sqlite3_step.
      current = at->first;
    }
    list->emplace_back(detail::column_text(*stmt, 1));
  }
  // An error while stepping drops the lists read so far, so a caller never gets just part of a
  // record's lists.
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(sql.name));
  return out;
}

Result<bool> SideLists::append(std::string_view key, std::string_view field, std::string_view item,
                               bool unless_present) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  const Sql& sql = sql_of(owner_.name());
  return writing<bool>(conn, sql, [&]() -> Result<bool> {
    std::int64_t pos = 0;
    {
      // This select answers one row in every case: column 0 is NULL when the item isn't in the
      // list, and column 1 is the next position. A list with positions 0 and 4 gives 5, a list
      // without rows gives 0.
      auto stmt = conn.prepare(sql.place, sql.name);
      if (!stmt) return std::unexpected(stmt.error());
      StatementUse use(*stmt);
      bind_text(*stmt, 1, key);
      bind_text(*stmt, 2, field);
      bind_text(*stmt, 3, item);
      if (sqlite3_step(*stmt) != SQLITE_ROW) return std::unexpected(conn.last_error(sql.name));
      // Without unless_present the item is added again, so a list may hold it more than once.
      if (unless_present && sqlite3_column_type(*stmt, 0) != SQLITE_NULL) return false;
      pos = sqlite3_column_int64(*stmt, 1);
    }
    if (auto r = insert(conn, sql, key, field, pos, item); !r) return std::unexpected(r.error());
    return true;
  }, true);
}

Result<std::size_t> SideLists::remove(std::string_view key, std::string_view field, std::string_view item) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  const Sql& sql = sql_of(owner_.name());
  auto removed = run(*b->conn, sql, sql.remove, {key, field, item});
  // No rows table means no list held the item, so nothing was removed, and the table is not made
  // for it.
  if (!removed && missing(removed.error())) return 0;
  return removed;
}

Result<void> SideLists::replace(std::string_view key, std::string_view field,
                                const std::vector<std::string>& items) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  const Sql& sql = sql_of(owner_.name());
  return writing<void>(conn, sql, [&]() -> Result<void> {
    // Clearing and inserting are one all-or-nothing step, so a failed insert brings the old list
    // back. Empty items leave just the clearing.
    if (auto r = run(conn, sql, sql.clear, {key, field}); !r) return std::unexpected(r.error());
    std::int64_t pos = 0;
    for (const std::string& item : items) {
      if (auto r = insert(conn, sql, key, field, pos++, item); !r) return r;
    }
    return {};
  });
}

Result<void> SideLists::drop(std::string_view key) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  const Sql& sql = sql_of(owner_.name());
  auto dropped = run(*b->conn, sql, sql.drop, {key});
  // A missing rows table counts as dropped.
  if (!dropped && !missing(dropped.error())) return std::unexpected(dropped.error());
  return {};
}

Result<std::vector<std::string>> SideLists::holders(std::string_view field, std::string_view item) const {
  auto b = owner_.borrow();
  if (!b) return std::unexpected(b.error());
  Connection& conn = *b->conn;
  const Sql& sql = sql_of(owner_.name());
  std::vector<std::string> out;
  // Served by the index on (field, item, owner), which has the owners in order already; DISTINCT
  // is needed because one list can hold the item twice.
  auto stmt = conn.prepare(sql.holders, sql.name);
  if (!stmt) {
    if (missing(stmt.error())) return out;
    return std::unexpected(stmt.error());
  }
  StatementUse use(*stmt);
  bind_text(*stmt, 1, field);
  bind_text(*stmt, 2, item);
  int rc;
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) out.emplace_back(detail::column_text(*stmt, 0));
  if (rc != SQLITE_DONE) return std::unexpected(conn.last_error(sql.name));
  return out;
}

}  // namespace olv::docstore
