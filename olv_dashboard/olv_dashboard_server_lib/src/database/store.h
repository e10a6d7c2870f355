#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/query.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/secret_box.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/text_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "platform/docstore/session.h"

namespace olv::dashboard_server::database {

template <class T>
concept stored_record = codec::record<T> && requires { T::kTable; };

// Typed reads and writes on the dashboard database, either directly or inside
// one transaction. Records go through into_value / from_value; secrets are
// sealed and opened with the server key on the way.
class Store {
 public:
  Store(docstore::Session session, const SecretBox* secrets);
  Store(const docstore::Transaction* transaction, const SecretBox* secrets);

  // The record with this id, none when there is none (an id of another table
  // names nothing here).
  template <stored_record T>
  DbResult<std::optional<T>> get(const RecordId& id) const {
    if (id.table != T::kTable) return std::optional<T>();
    const docstore::Table stored = table(T::kTable);
    auto text = stored.get_text(id.key);
    if (!text) return std::unexpected(from_store(text.error()));
    if (!*text) return std::optional<T>();
    auto record = has_lists_aside(T::kTable) ? decode_with_lists<T>(stored, id.key, **text)
                                             : decode_stored<T>(stored, id.key, **text);
    if (!record) return std::unexpected(record.error());
    return std::optional<T>(std::move(*record));
  }

  // Every matching record; one that does not decode fails the whole read.
  // Records are decoded from their stored text, which reads only the fields
  // of T: Query::fields is not needed (and not used) there.
  template <stored_record T>
  DbResult<std::vector<T>> select(Query query = {}) const {
    query.fields.clear();
    const docstore::Table stored = table(T::kTable);
    if (has_lists_aside(T::kTable)) return select_with_lists<T>(stored, query);
    std::vector<T> out;
    std::optional<DbError> failed;
    auto read = stored.select_text(query, [&](std::string_view key, std::string_view text) {
      auto record = decode_stored<T>(stored, key, text);
      if (!record) {
        failed = std::move(record.error());
        return false;
      }
      out.push_back(std::move(*record));
      return true;
    });
    if (!read) return std::unexpected(from_store(read.error()));
    if (failed) return std::unexpected(std::move(*failed));
    return out;
  }

  // The first matching record in the query's order.
  template <stored_record T>
  DbResult<std::optional<T>> select_first(Query query) const {
    query.limit = 1;
    auto found = select<T>(query);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::optional<T>();
    return std::optional<T>(std::move(found->front()));
  }

  // Creates the record under a fresh key (or under its id when it has one of
  // this table) and answers it with its id.
  template <stored_record T>
  DbResult<T> create(const T& record) const {
    auto content = into_value(record, secrets_);
    if (!content) return std::unexpected(content.error());
    if (record.id) {
      if (record.id->table != T::kTable) return wrong_table(*record.id, T::kTable);
      (*content)["id"] = record.id->to_string();
    }
    auto created = create_value(T::kTable, std::move(*content));
    if (!created) return std::unexpected(created.error());
    T out = record;
    if (auto id = RecordId::parse(*created)) out.id = std::move(*id);
    return out;
  }

  // Replaces the whole content of the existing record named by record.id;
  // none when there is no such record (nothing is created).
  template <stored_record T>
  DbResult<std::optional<T>> update(const T& record) const {
    if (!record.id) return db_fail(DbErrorKind::invalid_argument, "A record to update needs its id");
    if (record.id->table != T::kTable) return std::optional<T>();
    auto content = into_value(record, secrets_);
    if (!content) return std::unexpected(content.error());
    auto replaced = replace(T::kTable, *record.id, std::move(*content));
    if (!replaced) return std::unexpected(replaced.error());
    if (!*replaced) return std::optional<T>();
    return std::optional<T>(record);
  }

  // True when a record was removed.
  DbResult<bool> remove(const RecordId& id) const;
  DbResult<std::size_t> remove_where(std::string_view table, const Filter& where) const;
  DbResult<std::int64_t> count(std::string_view table, const Filter& where = {}) const;

  // Appends item to the list field of the record unless the list already holds
  // it (a missing field becomes a one-item list); answers whether the record exists.
  DbResult<bool> add_to_list(const RecordId& id, std::string_view field, const RecordId& item) const;
  // Removes every copy of item from the list field; answers whether the record exists.
  DbResult<bool> remove_from_list(const RecordId& id, std::string_view field, const RecordId& item) const;
  // The same on every matching record of a table; answers how many held item.
  DbResult<std::size_t> remove_from_list_where(std::string_view table, const Filter& where, std::string_view field,
                                               const RecordId& item) const;

  // The records of a table whose list field holds item.
  DbResult<std::vector<RecordId>> list_holders(std::string_view table, std::string_view field, const RecordId& item) const;

  // The table itself, for what the helpers above do not cover. Lists kept
  // out of a record's text (lists_aside.h) are not in what it reads.
  docstore::Table table(std::string_view name) const;
  const SecretBox* secrets() const { return secrets_; }

 private:
  DbResult<bool> replace(std::string_view table, const RecordId& id, Value content) const;
  // A stored text as a record: straight from the text when it decodes
  // cleanly, else through its document, whose failure is the answer.
  template <stored_record T>
  DbResult<T> decode_stored(const docstore::Table& stored, std::string_view key, std::string_view text) const {
    std::string id_text;
    id_text.reserve(T::kTable.size() + 1 + key.size());
    id_text.append(T::kTable).append(1, ':').append(key);
    if (auto record = from_text<T>(id_text, text, secrets_)) return std::move(*record);
    auto doc = stored.read_text(key, text);
    if (!doc) return std::unexpected(from_store(doc.error()));
    return from_value<T>(*doc, secrets_);
  }
  // Stores a new record's content; answers its id text.
  DbResult<std::string> create_value(std::string_view table, Value content) const;
  // Puts back the lists of a record read that are kept out of its text
  // (lists_aside.h); `wanted` as Query::fields.
  DbResult<void> attach_lists(std::string_view table, Value& doc, const std::vector<std::string>& wanted = {}) const;
  // Whether records of the table keep lists out of their text; those are
  // read as documents, with the lists put back.
  static bool has_lists_aside(std::string_view table);
  // The same for a table with lists aside: the record from its text (where
  // those lists may be missing), then the rows aside appended to the lists
  // it holds, as attach_lists puts them back into a document. Anything the
  // shortcut does not take goes the document way, whose failure is the answer.
  template <stored_record T>
  DbResult<T> decode_with_lists(const docstore::Table& stored, std::string_view key, std::string_view text) const {
    std::string id_text;
    id_text.reserve(T::kTable.size() + 1 + key.size());
    id_text.append(T::kTable).append(1, ':').append(key);
    if (auto record = from_text<T>(id_text, text, aside_field_bits<T>(), secrets_)) {
      auto filled = fill_lists(stored, key, *record);
      if (!filled) return std::unexpected(filled.error());
      if (*filled) return std::move(*record);
    }
    auto doc = stored.read_text(key, text);
    if (!doc) return std::unexpected(from_store(doc.error()));
    if (auto lists = attach_lists(T::kTable, *doc); !lists) return std::unexpected(lists.error());
    return from_value<T>(*doc, secrets_);
  }
  // The positions (as in T::fields) of T's fields kept aside, as bits.
  template <stored_record T>
  static std::uint64_t aside_field_bits() {
    static const std::uint64_t bits = [] {
      std::uint64_t out = 0;
      const auto& names = codec::field_names<T>();
      for (std::size_t i = 0; i < names.size() && i < 64; ++i) {
        if (kept_aside(T::kTable, names[i])) out |= std::uint64_t{1} << i;
      }
      return out;
    }();
    return bits;
  }
  // Appends the items kept aside for the record to its lists of record ids;
  // false when one of them cannot be taken that way (the document path decides).
  template <stored_record T>
  DbResult<bool> fill_lists(const docstore::Table& stored, std::string_view key, T& record) const {
    auto lists = read_lists(stored, key);
    if (!lists) return std::unexpected(lists.error());
    bool ok = true;
    T::fields(record, [&](std::string_view name, auto&& field) {
      if (!ok) return;
      const auto it = lists->find(name);
      if (it == lists->end()) return;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::vector<RecordId>>) {
        if (!kept_aside(T::kTable, name)) return;
        field.reserve(field.size() + it->second.size());
        for (const std::string& item : it->second) {
          auto id = RecordId::parse(item);
          if (!id) {
            ok = false;
            return;
          }
          field.push_back(std::move(*id));
        }
      } else {
        if (kept_aside(T::kTable, name)) ok = false;
      }
    });
    return ok;
  }
  // Every list kept aside for one record, by field.
  DbResult<std::map<std::string, std::vector<std::string>, std::less<>>> read_lists(const docstore::Table& stored,
                                                                                   std::string_view key) const;
  static bool kept_aside(std::string_view table, std::string_view field);
  template <stored_record T>
  DbResult<std::vector<T>> select_with_lists(const docstore::Table& stored, const Query& query) const {
    // The rows are taken first: reading their lists needs the connection the
    // select holds.
    std::vector<std::pair<std::string, std::string>> rows;
    auto read = stored.select_text(query, [&](std::string_view key, std::string_view text) {
      rows.emplace_back(key, text);
      return true;
    });
    if (!read) return std::unexpected(from_store(read.error()));
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& [key, text] : rows) {
      auto record = decode_with_lists<T>(stored, key, text);
      if (!record) return std::unexpected(std::move(record.error()));
      out.push_back(std::move(*record));
    }
    return out;
  }
  // Runs `body` on a store inside one transaction: this one's, or a new one.
  template <class R, class Body>
  DbResult<R> atomic(Body&& body) const;
  static std::unexpected<DbError> wrong_table(const RecordId& id, std::string_view table);

  std::optional<docstore::Session> session_;
  const docstore::Transaction* transaction_ = nullptr;
  const SecretBox* secrets_ = nullptr;
};

}  // namespace olv::dashboard_server::database
