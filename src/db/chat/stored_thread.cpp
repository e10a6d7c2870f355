#include "src/db/chat/stored_thread.h"

#include <string>

#include "src/db/chat/record_id_json.h"

namespace olv::db::chat {

docstore::Document into_value(const StoredThread& thread) {
  docstore::Document value = docstore::Document(json::to_value(thread));
  upsert_record_id_field(value, "id", thread.id);
  upsert_record_id_field(value, "originalAgentId", thread.original_agent_id);
  upsert_record_id_field(value, "workspaceId", thread.workspace_id);
  docstore::Document groups = docstore::Document::array();
  for (const auto& group : thread.group_ids) groups.push_back(group.to_string());
  value["groupIds"] = std::move(groups);
  upsert_record_id_field(value, "parentThreadId", thread.parent_thread_id);
  return value;
}

json::Result<StoredThread> from_value(const docstore::Document& stored) {
  json::Value value(stored);
  normalize_record_id_field(value, "id");
  normalize_record_id_field(value, "originalAgentId");
  normalize_record_id_field(value, "workspaceId");
  if (value.is_object()) {
    auto groups = value.find("groupIds");
    if (groups != value.end() && groups->is_array()) {
      for (auto& entry : *groups) {
        if (auto id = record_id_from_json(entry)) entry = json::Value(record_id_to_json(*id));
      }
    }
  }
  normalize_record_id_field(value, "parentThreadId");
  return json::read<StoredThread>(value);
}

docstore::Result<docstore::Document> upsert_thread(const docstore::Table& table, const StoredThread& thread) {
  if (!thread.id) {
    return docstore::fail(docstore::ErrorCode::invalid_argument,
                          "A thread needs an id to be stored in the table '" + table.name() + "'");
  }
  if (thread.id->table != table.name()) {
    return docstore::fail(docstore::ErrorCode::invalid_argument,
                          "The thread id '" + thread.id->to_string() + "' does not name the table '" +
                              table.name() + "'");
  }
  return table.upsert(thread.id->key, into_value(thread));
}

}  // namespace olv::db::chat
