/*
 * Converts threads to and from stored documents and writes them to their table. Both directions
 * combine the general JSON form with a walk over the thread's fields that picks out ids by member
 * type, so a further field of either id type needs no change here. Writing turns ids into text;
 * reading turns them back before the strict reader sees them.
 */
#include "src/db/chat/stored_thread.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "src/db/chat/record_id_json.h"

namespace olv::db::chat {

// The stored form keeps each record id as its text "table:key".
docstore::Document into_value(const StoredThread& thread) {
  docstore::Document value = docstore::Document(json::to_value(thread));
  json::each_field(thread, [&](std::string_view key, const auto& member, const auto&...) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<M, std::optional<docstore::RecordId>>) {
      // This overwrites the JSON form of the id written by to_value, or removes the key when the
      // id is absent.
      upsert_record_id_field(value, key, member);
    } else if constexpr (std::is_same_v<M, std::vector<docstore::RecordId>>) {
      docstore::Document ids = docstore::Document::array();
      for (const auto& id : member) ids.push_back(id.to_string());
      value[std::string(key)] = std::move(ids);
    }
  });
  return value;
}

json::Result<StoredThread> from_value(const docstore::Document& stored) {
  json::Value value(stored);
  // Only the field names and types of the probe matter; its values are never used.
  const StoredThread probe;
  json::each_field(probe, [&](std::string_view key, const auto& member, const auto&...) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<M, std::optional<docstore::RecordId>>) {
      normalize_record_id_field(value, key);
    } else if constexpr (std::is_same_v<M, std::vector<docstore::RecordId>>) {
      // These returns leave the lambda, so just this field is skipped. The reader below judges
      // whatever was left unchanged.
      if (!value.is_object()) return;
      auto ids = value.find(std::string(key));
      if (ids == value.end() || !ids->is_array()) return;
      for (auto& entry : *ids) {
        if (auto id = record_id_from_json(entry)) entry = json::Value(record_id_to_json(*id));
      }
    }
  });
  return json::read<StoredThread>(value);
}

docstore::Result<docstore::Document> upsert_thread(const docstore::Table& table, const StoredThread& thread) {
  if (!thread.id) {
    return docstore::fail(docstore::ErrorCode::invalid_argument,
                          "A thread needs an id to be stored in the table '" + table.name() + "'");
  }
  // Only the key is passed to upsert, so without this check agent:a1 would be written as a1 into
  // the thread table.
  if (thread.id->table != table.name()) {
    return docstore::fail(docstore::ErrorCode::invalid_argument,
                          "The thread id '" + thread.id->to_string() + "' does not name the table '" +
                              table.name() + "'");
  }
  return table.upsert(thread.id->key, into_value(thread));
}

}  // namespace olv::db::chat
