/*
 * Carries out record writes and list changes for callers, hiding that some tables keep their lists
 * in side rows. A Store works either on a session or inside a transaction that is already open,
 * and table() picks the right one. Operations that touch both a record and its side rows run
 * through atomic, so they take effect together or not at all. Tables without side lists mostly
 * take a shorter path with a single store call. Before a side list is changed, for_list_change
 * moves aside any copy still in the record's text, so that the change sees the whole list.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"

#include <algorithm>
#include <stdexcept>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/lists_aside.h"
#include "platform/docstore/side_lists.h"

namespace olv::dashboard_server::database {

namespace {

// Takes every copy of item out of a list field of one stored document; the
// store turns the exception into an error of the write, which then changes
// nothing.
void remove_from(Value& doc, std::string_view field, const std::string& item) {
  const std::string key(field);
  auto it = doc.find(key);
  // An absent list holds no item, so the document is left as it is.
  if (it == doc.end()) return;
  if (!it->is_array()) {
    throw std::runtime_error("The field '" + key + "' of " + doc.value("id", std::string()) + " is not a list");
  }
  const Value wanted = item;
  // Takes out all matches and keeps the order of the rest: removing a from [a, b, a] leaves [b].
  it->erase(std::remove(it->begin(), it->end(), wanted), it->end());
}

}  // namespace

Store::Store(docstore::Session session, const SecretBox* secrets) : session_(std::move(session)), secrets_(secrets) {}

// The transaction is borrowed, not owned: it must outlive this Store, and whoever began it commits
// or cancels it.
Store::Store(const docstore::Transaction* transaction, const SecretBox* secrets)
    : transaction_(transaction), secrets_(secrets) {}

docstore::Table Store::table(std::string_view name) const {
  return transaction_ ? transaction_->table(name) : session_->table(name);
}

std::unexpected<DbError> Store::wrong_table(const RecordId& id, std::string_view table) {
  return db_fail(DbErrorKind::invalid_argument,
                 "The record id " + id.to_string() + " does not name the table '" + std::string(table) + "'");
}

template <class R, class Body>
DbResult<R> Store::atomic(Body&& body) const {
  // Already inside a transaction, the body simply joins it. Nothing is committed or cancelled
  // here, so an error has to be passed up to the owner, whose cancel undoes the earlier writes.
  if (transaction_) return body(*this);
  auto tx = session_->begin();
  if (!tx) return std::unexpected(from_store(tx.error()));
  // The Store handed to the body points at the local tx, so the body must use that one, not the
  // outer Store, and must not keep it after returning.
  DbResult<R> result = body(Store(&*tx, secrets_));
  // An error from the body cancels everything it wrote. A result of false is still a success and
  // is committed.
  if (!result) {
    (void)tx->cancel();
    return result;
  }
  if (auto committed = tx->commit(); !committed) {
    (void)tx->cancel();
    return std::unexpected(from_store(committed.error()));
  }
  return result;
}

bool Store::has_lists_aside(std::string_view name) { return !aside::fields(name).empty(); }

bool Store::kept_aside(std::string_view name, std::string_view field) { return aside::kept_aside(name, field); }

DbResult<std::map<std::string, std::vector<std::string>, std::less<>>> Store::read_lists(const docstore::Table& stored,
                                                                                       std::string_view key) const {
  auto lists = docstore::SideLists(stored).read(key);
  if (!lists) return std::unexpected(from_store(lists.error()));
  return std::move(*lists);
}

DbResult<void> Store::attach_lists(std::string_view name, Value& doc, const std::vector<std::string>& wanted) const {
  const auto& fields = aside::fields(name);
  if (fields.empty()) return {};
  // A read of some fields that names no side list, such as only "name", needs no look at the side
  // rows.
  if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(), [&](const std::string& f) { return aside::kept_aside(name, f); })) {
    return {};
  }
  return aside::attach(table(name), doc, wanted);
}

DbResult<std::string> Store::create_value(std::string_view name, Value content) const {
  if (aside::fields(name).empty()) {
    if (!content.contains("id")) {
      // Under a fresh key: the text goes in as it is, and only the new id
      // comes back (no document of the record is built again).
      std::string text;
      try {
        // dump throws on text that is not valid UTF-8; the exception becomes an ordinary
        // invalid_argument error.
        text = content.dump();
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(
            from_store({docstore::ErrorCode::invalid_argument, std::string("The content cannot be stored: ") + e.what()}));
      }
      auto created = table(name).create_text(text);
      if (!created) return std::unexpected(from_store(created.error()));
      return std::move(*created);
    }
    auto created = table(name).create(std::move(content));
    if (!created) return std::unexpected(from_store(created.error()));
    return created->at("id").get<std::string>();
  }
  // Runs before the transaction begins, so content with a malformed list is refused without
  // touching the store.
  auto lists = aside::take(name, content);
  if (!lists) return std::unexpected(lists.error());
  return atomic<std::string>([&](const Store& s) -> DbResult<std::string> {
    const docstore::Table t = s.table(name);
    // Moving content out is fine because atomic runs the body once. The record comes before its
    // lists since their rows need the key, which may be known only now.
    auto created = t.create(std::move(content));
    if (!created) return std::unexpected(from_store(created.error()));
    std::string id = created->at("id").get<std::string>();
    // Skips the table name and the colon: "workspace:abc" with a 9-letter name gives "abc".
    if (auto put = aside::put(t, std::string_view(id).substr(name.size() + 1), *lists); !put) return std::unexpected(put.error());
    return id;
  });
}

DbResult<bool> Store::replace(std::string_view name, const RecordId& id, Value content) const {
  auto lists = aside::take(name, content);
  if (!lists) return std::unexpected(lists.error());
  auto write = [&](const Store& s) -> DbResult<bool> {
    const docstore::Table t = s.table(name);
    auto changed = t.update_where(Filter::eq("id", id.to_string()), [&](Value& doc) {
      // Content is copied, and the stored id is put over any id it carries, so a replacement
      // cannot rename the record.
      Value next = content;
      next["id"] = doc.at("id");
      doc = std::move(next);
    });
    if (!changed) return std::unexpected(from_store(changed.error()));
    // Stops before put, so that no side rows are written for a record that does not exist.
    if (*changed == 0) return false;
    if (auto put = aside::put(t, id.key, *lists); !put) return std::unexpected(put.error());
    return true;
  };
  // take makes an entry for each side field, even an absent one, so an empty map means that the
  // table has none and the single update needs no transaction. For a workspace, a list missing
  // from the content is therefore emptied.
  if (lists->empty()) return write(*this);
  return atomic<bool>(write);
}

DbResult<bool> Store::remove(const RecordId& id) const {
  auto remove_one = [&](const Store& s) -> DbResult<bool> {
    auto removed = s.table(id.table).remove(id.key);
    if (!removed) return std::unexpected(from_store(removed.error()));
    // The rows are dropped even when no record was removed, which also clears any left under that
    // key.
    if (!aside::fields(id.table).empty()) {
      if (auto dropped = docstore::SideLists(s.table(id.table)).drop(id.key); !dropped) {
        return std::unexpected(from_store(dropped.error()));
      }
    }
    return *removed;
  };
  if (aside::fields(id.table).empty()) return remove_one(*this);
  return atomic<bool>(remove_one);
}

DbResult<std::size_t> Store::remove_where(std::string_view name, const Filter& where) const {
  if (aside::fields(name).empty()) {
    auto removed = table(name).remove_where(where);
    if (!removed) return std::unexpected(from_store(removed.error()));
    return *removed;
  }
  return atomic<std::size_t>([&](const Store& s) -> DbResult<std::size_t> {
    const docstore::Table t = s.table(name);
    // The ids are collected before the removal, because afterwards nothing matches the condition
    // and the keys of the side rows would be unknown. The shared transaction ties both steps to
    // the same change.
    auto doomed = t.select({where, {}, {}, {"id"}});
    if (!doomed) return std::unexpected(from_store(doomed.error()));
    auto removed = t.remove_where(where);
    if (!removed) return std::unexpected(from_store(removed.error()));
    const docstore::SideLists side(t);
    for (const Value& doc : *doomed) {
      const auto id = RecordId::parse(doc.at("id").get<std::string>());
      if (!id) continue;
      if (auto dropped = side.drop(id->key); !dropped) return std::unexpected(from_store(dropped.error()));
    }
    return *removed;
  });
}

DbResult<std::int64_t> Store::count(std::string_view name, const Filter& where) const {
  auto n = table(name).count(where);
  if (!n) return std::unexpected(from_store(n.error()));
  return *n;
}

namespace {

// Whether a stored text may still hold one of the lists kept aside: a member
// of that name (`"tools"` then `:`), anywhere. Texts this store writes never
// escape the letters of a name, so a text without one holds no such list;
// one that only seems to (a nested member) just takes the full read.
bool may_hold_list(std::string_view text, const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    // The search resumes one character after a rejected match, so an early look-alike, such as the
    // word inside a longer name, does not hide a real member later on.
    for (std::size_t at = text.find(field); at != std::string_view::npos; at = text.find(field, at + 1)) {
      const std::size_t end = at + field.size();
      // The name must stand directly between quotes. In {"tools" : []} it starts at 2 and ends
      // before the quote at 7, and the colon is then found after the space; "my-tools" fails on
      // the character before the name.
      if (at == 0 || text[at - 1] != '"' || end >= text.size() || text[end] != '"') continue;
      const std::size_t next = text.find_first_not_of(" \t\r\n", end + 1);
      if (next != std::string_view::npos && text[next] == ':') return true;
    }
  }
  return false;
}

// Readies a record whose lists are kept aside for a change of one of them: a
// list still held in its text is moved aside first. Answers whether the
// record exists. Its text is parsed only when it may hold a list, so a change
// costs one look-up of the record, not a decode.
DbResult<bool> for_list_change(const docstore::Table& t, const RecordId& id) {
  auto text = t.get_text(id.key);
  if (!text) return std::unexpected(from_store(text.error()));
  // The outer result carries a store error, while the inner optional is empty when there is no
  // such record.
  if (!*text) return false;
  if (!may_hold_list(**text, aside::fields(id.table))) return true;
  auto doc = t.read_text(id.key, **text);
  if (!doc) return std::unexpected(from_store(doc.error()));
  // Whether anything was moved does not matter here, since a nested member can trigger the full
  // read without a list to move; only an error stops the change.
  if (auto moved = aside::move_aside(t, id.key, *doc); !moved) return std::unexpected(moved.error());
  return true;
}

}  // namespace

DbResult<bool> Store::add_to_list(const RecordId& id, std::string_view field, const RecordId& item) const {
  if (aside::kept_aside(id.table, field)) {
    return atomic<bool>([&](const Store& s) -> DbResult<bool> {
      const docstore::Table t = s.table(id.table);
      auto exists = for_list_change(t, id);
      if (!exists) return std::unexpected(exists.error());
      if (!*exists) return false;
      auto appended = docstore::SideLists(t).append(id.key, field, item.to_string(), true);
      if (!appended) return std::unexpected(from_store(appended.error()));
      // True says that the record exists, not that the list has grown.
      return true;
    });
  }
  auto appended = table(id.table).append(id.key, field, Value(item.to_string()), true);
  if (!appended) return std::unexpected(from_store(appended.error()));
  return appended->has_value();
}

DbResult<bool> Store::remove_from_list(const RecordId& id, std::string_view field, const RecordId& item) const {
  const std::string text = item.to_string();
  if (aside::kept_aside(id.table, field)) {
    return atomic<bool>([&](const Store& s) -> DbResult<bool> {
      const docstore::Table t = s.table(id.table);
      auto exists = for_list_change(t, id);
      if (!exists) return std::unexpected(exists.error());
      // A missing record ends the change here, before any side row is touched.
      if (!*exists) return false;
      auto removed = docstore::SideLists(t).remove(id.key, field, text);
      if (!removed) return std::unexpected(from_store(removed.error()));
      // Also true when the item was not in the list; false is kept for a missing record.
      return true;
    });
  }
  auto changed = table(id.table).update_where(Filter::eq("id", id.to_string()),
                                              [&](Value& doc) { remove_from(doc, field, text); });
  if (!changed) return std::unexpected(from_store(changed.error()));
  return *changed > 0;
}

DbResult<std::size_t> Store::remove_from_list_where(std::string_view name, const Filter& where, std::string_view field,
                                                    const RecordId& item) const {
  const std::string text = item.to_string();
  if (aside::kept_aside(name, field)) {
    return atomic<std::size_t>([&](const Store& s) -> DbResult<std::size_t> {
      // Asked through s, so the holders are read in the same transaction that changes them. They
      // include records with the item in their text as well as those with it in side rows.
      auto holders = s.list_holders(name, field, item);
      if (!holders) return std::unexpected(holders.error());
      if (holders->empty()) return 0;
      const docstore::Table t = s.table(name);
      // Narrows the holders to those that also meet the caller's condition, reading just their
      // ids.
      auto matching = t.select({where && id_in(*holders), {}, {}, {"id"}});
      if (!matching) return std::unexpected(from_store(matching.error()));
      const docstore::SideLists side(t);
      for (const Value& doc : *matching) {
        const auto id = RecordId::parse(doc.at("id").get<std::string>());
        if (!id) continue;
        // Must come before the removal: side.remove works on the side rows, so an item still in
        // the record's text would survive it.
        if (auto moved = for_list_change(t, *id); !moved) return std::unexpected(moved.error());
        if (auto removed = side.remove(id->key, field, text); !removed) return std::unexpected(from_store(removed.error()));
      }
      return matching->size();
    });
  }
  // The contains test limits the update to records that hold the item, so others are neither
  // rewritten nor counted.
  auto changed = table(name).update_where(where && Filter::contains(std::string(field), text),
                                         [&](Value& doc) { remove_from(doc, field, text); });
  if (!changed) return std::unexpected(from_store(changed.error()));
  return *changed;
}

DbResult<std::vector<RecordId>> Store::list_holders(std::string_view name, std::string_view field,
                                                    const RecordId& item) const {
  const std::string text = item.to_string();
  // Records that still hold the list in their own text.
  auto own = table(name).select({Filter::contains(std::string(field), text), {}, {}, {"id"}});
  // A missing table simply has no holders in its records; other errors are passed on.
  if (!own && own.error().code != docstore::ErrorCode::table_missing) return std::unexpected(from_store(own.error()));
  std::vector<RecordId> out;
  if (own) {
    for (const Value& doc : *own) {
      if (auto id = RecordId::parse(doc.at("id").get<std::string>())) out.push_back(std::move(*id));
    }
  }
  if (aside::kept_aside(name, field)) {
    // The side rows know only record keys, so the table name is added back below to form full ids.
    auto keys = docstore::SideLists(table(name)).holders(field, text);
    if (!keys) return std::unexpected(from_store(keys.error()));
    for (auto& key : *keys) {
      RecordId id{std::string(name), std::move(key)};
      // A record can hold the item both in its text and aside, and this check lists it once. It
      // scans the whole result for each key, so the cost grows with the number of holders.
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    }
  }
  return out;
}

}  // namespace olv::dashboard_server::database
