/*
 * Splits a record into its body and the lists kept in side rows, and joins the two again. On a
 * write, take lifts the lists out of the content and put stores them once the record's key is
 * known; on a read, attach appends the side rows to whatever the body still holds. move_aside
 * converts one stored record whose text still carries lists, and move_all_aside applies it to a
 * whole table. Which tables take part is decided by fields() alone: for other tables attach and
 * take change nothing. put and move_aside write in several steps without a transaction of their
 * own, so the caller supplies one.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/lists_aside.h"

#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/query.h"

namespace olv::dashboard_server::database::aside {

namespace {

std::unexpected<DbError> store_error(const docstore::Error& e) { return std::unexpected(from_store(e)); }

// The key of a record read from `table` (its id is "table:key").
std::string key_of(std::string_view table, const Value& doc) {
  // For table "workspace" and id "workspace:abc", the name and colon take 10 characters, which
  // leaves "abc". An id no longer than the table name gives an empty key.
  const std::string id = doc.value("id", std::string());
  return id.size() > table.size() ? id.substr(table.size() + 1) : std::string();
}

// The items of a list held in a record's text, as texts.
std::vector<std::string> texts_of(const Value& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Value& item : list) {
    // Items that are not texts are kept as their JSON, so 7 becomes "7". take refuses such items
    // instead, because it checks new content and not what is already stored.
    out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  }
  return out;
}

}  // namespace

const std::vector<std::string>& fields(std::string_view table) {
  // Static, because callers hold the result by reference.
  static const std::vector<std::string> workspace{"models", "agents", "tools", "extensions", "servers"};
  static const std::vector<std::string> none;
  return table == "workspace" ? workspace : none;
}

DbResult<void> attach(const docstore::Table& table, Value& doc, const std::vector<std::string>& wanted) {
  const auto& names = fields(table.name());
  // Leaves early so that tables without side lists pay for no extra read. Attaching twice to the
  // same doc would append the side items twice.
  if (names.empty() || !doc.is_object()) return {};
  auto aside = docstore::SideLists(table).read(key_of(table.name(), doc));
  if (!aside) return store_error(aside.error());
  for (const std::string& name : names) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    // Indexing creates an absent field as null, and the next line turns that, or any other value
    // that is not a list, into an empty list.
    Value& list = doc[name];
    if (!list.is_array()) list = Value::array();
    if (auto it = aside->find(name); it != aside->end()) {
      for (const std::string& item : it->second) list.push_back(item);
    }
  }
  return {};
}

DbResult<Lists> take(std::string_view table, Value& content) {
  Lists out;
  for (const std::string& name : fields(table)) {
    // The entry is made before the look-up, so an absent field still yields an empty list and put
    // then clears rows left from an earlier value.
    std::vector<std::string>& items = out[name];
    auto it = content.find(name);
    if (it == content.end()) continue;
    if (!it->is_array()) {
      // Fields handled before this one are already erased from content, so the content must not be
      // written after a failure.
      return db_fail(DbErrorKind::invalid_argument, "The field '" + name + "' of a " + std::string(table) + " is not a list");
    }
    for (const Value& item : *it) {
      if (!item.is_string()) {
        return db_fail(DbErrorKind::invalid_argument,
                       "The list '" + name + "' of a " + std::string(table) + " holds an item that is not a text");
      }
      items.push_back(item.get<std::string>());
    }
    content.erase(it);
  }
  return out;
}

DbResult<void> put(const docstore::Table& table, std::string_view key, const Lists& lists) {
  const docstore::SideLists side(table);
  for (const auto& [name, items] : lists) {
    // A failure here leaves the lists before it already replaced; only the caller's transaction
    // can undo them.
    if (auto r = side.replace(key, name, items); !r) return store_error(r.error());
  }
  return {};
}

DbResult<bool> move_aside(const docstore::Table& table, std::string_view key, const Value& doc) {
  Lists held;
  for (const std::string& name : fields(table.name())) {
    auto it = doc.find(name);
    // Unlike in take, an absent field gets no entry, so the rows already aside for it stay
    // untouched.
    if (it == doc.end()) continue;
    if (!it->is_array()) {
      return db_fail(DbErrorKind::invalid_argument,
                     "The field '" + name + "' of " + doc.value("id", std::string()) + " is not a list");
    }
    held[name] = texts_of(*it);
  }
  if (held.empty()) return false;
  const docstore::SideLists side(table);
  auto before = side.read(key);
  if (!before) return store_error(before.error());
  for (auto& [name, items] : held) {
    // replace overwrites all rows of the list, so those already aside are added back first. Text
    // holding [a, b] with [c] aside becomes [a, b, c]; duplicates are not removed.
    if (auto it = before->find(name); it != before->end()) items.insert(items.end(), it->second.begin(), it->second.end());
    if (auto r = side.replace(key, name, items); !r) return store_error(r.error());
  }
  // Only the fields just copied are erased, and only after their rows are written. Both changes
  // must commit together, or the next read would show the items twice or not at all.
  auto written = table.update_where(Filter::eq("id", doc.at("id")), [&](Value& stored) {
    for (const auto& [name, items] : held) stored.erase(name);
  });
  if (!written) return store_error(written.error());
  return true;
}

DbResult<std::size_t> move_all_aside(const docstore::Session& session) {
  std::size_t moved = 0;
  for (std::string_view table : {std::string_view("workspace")}) {
    const auto& names = fields(table);
    // Builds "models present or agents present or ...", so records already converted are not
    // selected and a repeated run finds nothing to do. front() needs a table with at least one
    // list field.
    Filter holding = present(names.front());
    for (std::size_t i = 1; i < names.size(); ++i) holding = holding || present(names[i]);
    auto tx = session.begin();
    if (!tx) return store_error(tx.error());
    const docstore::Table t = tx->table(table);
    auto docs = t.select({holding, {}, {}, {}});
    if (!docs) {
      (void)tx->cancel();
      // A table that does not exist has nothing to move, so it is skipped and not reported as an
      // error.
      if (docs.error().code == docstore::ErrorCode::table_missing) continue;
      return store_error(docs.error());
    }
    for (const Value& doc : *docs) {
      auto r = move_aside(t, key_of(table, doc), doc);
      if (!r) {
        (void)tx->cancel();
        return std::unexpected(r.error());
      }
      moved += *r ? 1 : 0;
    }
    if (auto c = tx->commit(); !c) {
      (void)tx->cancel();
      return store_error(c.error());
    }
  }
  return moved;
}

}  // namespace olv::dashboard_server::database::aside
