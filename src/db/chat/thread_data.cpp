/*
 * Moves threads between text ids and record ids, and ties both forms to the JSON field reader and
 * writer. The conversions hand map_ids a callback for single ids. Going to text loses the table: a
 * parent id "misc:k1" comes back as "k1", and converting that again gives thread:k1.
 */
#include "src/db/chat/thread_data.h"

#include <chrono>

#include "src/db/store_db_utils.h"

namespace olv::db::chat {
namespace {

template <class Id>
json::Status read_thread(json::Node n, ThreadData<Id>& out) {
  // Starting from a new thread gives missing keys their defaults rather than old values of `out`,
  // which stays untouched on failure.
  ThreadData<Id> thread;
  auto st = json::read_fields(n, thread);
  if (!st) return st;
  out = std::move(thread);
  return {};
}

}  // namespace

std::string_view default_table(IdField field) {
  switch (field) {
    case IdField::id:
    case IdField::parent_thread_id: return "thread";
    case IdField::original_agent_id: return "agent";
    case IdField::workspace_id: return "workspace";
    case IdField::group_id: return "group";
  }
  return "thread";
}

StoredThread to_record_id_form(InterfaceThread thread) {
  return map_ids<docstore::RecordId>(
      std::move(thread), [](IdField field, std::string text) -> std::optional<docstore::RecordId> {
        const std::string_view trimmed = trim_white_space(text);
        // Without this, a blank id would become a record id with an empty key in the default
        // table.
        if (trimmed.empty()) return std::nullopt;
        return parse_record_id(trimmed, default_table(field));
      });
}

InterfaceThread to_text_id_form(StoredThread thread) {
  return map_ids<std::string>(std::move(thread), [](IdField, docstore::RecordId id) -> std::optional<std::string> {
    return std::move(id.key);
  });
}

json::Status read_json(json::Node n, InterfaceThread& out) { return read_thread(n, out); }
json::Status read_json(json::Node n, StoredThread& out) { return read_thread(n, out); }
json::Ordered write_json(const InterfaceThread& thread) { return json::write_fields(thread); }
json::Ordered write_json(const StoredThread& thread) { return json::write_fields(thread); }

}  // namespace olv::db::chat
