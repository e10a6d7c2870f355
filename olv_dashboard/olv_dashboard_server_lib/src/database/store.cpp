#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"

#include <algorithm>
#include <stdexcept>

namespace olv::dashboard_server::database {

namespace {

// Takes every copy of item out of a list field of one stored document; the
// store turns the exception into an error of the write, which then changes
// nothing.
void remove_from(Value& doc, std::string_view field, const std::string& item) {
  const std::string key(field);
  auto it = doc.find(key);
  if (it == doc.end()) return;
  if (!it->is_array()) {
    throw std::runtime_error("The field '" + key + "' of " + doc.value("id", std::string()) + " is not a list");
  }
  const Value wanted = item;
  it->erase(std::remove(it->begin(), it->end(), wanted), it->end());
}

}  // namespace

Store::Store(docstore::Session session, const SecretBox* secrets) : session_(std::move(session)), secrets_(secrets) {}

Store::Store(const docstore::Transaction* transaction, const SecretBox* secrets)
    : transaction_(transaction), secrets_(secrets) {}

docstore::Table Store::table(std::string_view name) const {
  return transaction_ ? transaction_->table(name) : session_->table(name);
}

std::unexpected<DbError> Store::wrong_table(const RecordId& id, std::string_view table) {
  return db_fail(DbErrorKind::invalid_argument,
                 "The record id " + id.to_string() + " does not name the table '" + std::string(table) + "'");
}

DbResult<bool> Store::replace(std::string_view name, const RecordId& id, Value content) const {
  auto changed = table(name).update_where(Filter::eq("id", id.to_string()), [&](Value& doc) {
    Value next = content;
    next["id"] = doc.at("id");
    doc = std::move(next);
  });
  if (!changed) return std::unexpected(from_store(changed.error()));
  return *changed > 0;
}

DbResult<bool> Store::remove(const RecordId& id) const {
  auto removed = table(id.table).remove(id.key);
  if (!removed) return std::unexpected(from_store(removed.error()));
  return *removed;
}

DbResult<std::size_t> Store::remove_where(std::string_view name, const Filter& where) const {
  auto removed = table(name).remove_where(where);
  if (!removed) return std::unexpected(from_store(removed.error()));
  return *removed;
}

DbResult<std::int64_t> Store::count(std::string_view name, const Filter& where) const {
  auto n = table(name).count(where);
  if (!n) return std::unexpected(from_store(n.error()));
  return *n;
}

DbResult<bool> Store::add_to_list(const RecordId& id, std::string_view field, const RecordId& item) const {
  auto appended = table(id.table).append(id.key, field, Value(item.to_string()), true);
  if (!appended) return std::unexpected(from_store(appended.error()));
  return appended->has_value();
}

DbResult<bool> Store::remove_from_list(const RecordId& id, std::string_view field, const RecordId& item) const {
  const std::string text = item.to_string();
  auto changed = table(id.table).update_where(Filter::eq("id", id.to_string()),
                                              [&](Value& doc) { remove_from(doc, field, text); });
  if (!changed) return std::unexpected(from_store(changed.error()));
  return *changed > 0;
}

DbResult<std::size_t> Store::remove_from_list_where(std::string_view name, const Filter& where, std::string_view field,
                                                    const RecordId& item) const {
  const std::string text = item.to_string();
  auto changed = table(name).update_where(where && Filter::contains(std::string(field), text),
                                         [&](Value& doc) { remove_from(doc, field, text); });
  if (!changed) return std::unexpected(from_store(changed.error()));
  return *changed;
}

}  // namespace olv::dashboard_server::database
