#include "src/db/chat/thread_data.h"

#include <chrono>

#include "src/db/chat/record_id_json.h"
#include "src/db/store_db_utils.h"

namespace olv::db::chat {
namespace {

template <class Id, class ReadId>
json::Status read_thread(json::Node n, ThreadData<Id>& out, ReadId read_id) {
  auto read_ids = [read_id](json::Node list, std::vector<Id>& ids) -> json::Status {
    if (!list.is_array()) return std::unexpected(list.invalid_type("a sequence"));
    std::vector<Id> items;
    items.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      Id item{};
      if (auto st = read_id(list[i], item); !st) return st;
      items.push_back(std::move(item));
    }
    ids = std::move(items);
    return {};
  };
  // Keys that do not occur keep the values of this new thread.
  ThreadData<Id> thread;
  auto st = json::Struct("ThreadData")
                .defaults()
                .field("id", thread.id, read_id)
                .field("timestampCreated", thread.timestamp_created)
                .field("timestampUpdated", thread.timestamp_updated)
                .field("messages", thread.messages)
                .field("title", thread.title)
                .field("modelSettings", thread.model_settings)
                .field("settings", thread.settings)
                .field("originalAgentId", thread.original_agent_id, read_id)
                .field("files", thread.files)
                .field("workspaceId", thread.workspace_id, read_id)
                .field("groupIds", thread.group_ids, read_ids)
                .field("parentThreadId", thread.parent_thread_id, read_id)
                .field("preferredLanguage", thread.preferred_language)
                .field("extensionContext", thread.extension_context)
                .read(n);
  if (!st) return st;
  out = std::move(thread);
  return {};
}

template <class Id, class WriteId>
json::Ordered write_thread(const ThreadData<Id>& t, WriteId write_id) {
  auto optional_id = [&](const std::optional<Id>& id) { return id ? write_id(*id) : json::Ordered(nullptr); };
  json::Ordered groups = json::Ordered::array();
  for (const Id& id : t.group_ids) groups.push_back(write_id(id));
  return json::ObjectWriter()
      .field("id", optional_id(t.id))
      .field("timestampCreated", t.timestamp_created)
      .field("timestampUpdated", t.timestamp_updated)
      .field("messages", t.messages)
      .field("title", t.title)
      .field("modelSettings", t.model_settings)
      .field("settings", t.settings)
      .field("originalAgentId", optional_id(t.original_agent_id))
      .field("files", t.files)
      .field("workspaceId", optional_id(t.workspace_id))
      .field("groupIds", groups)
      .field("parentThreadId", optional_id(t.parent_thread_id))
      .field("preferredLanguage", t.preferred_language)
      .field("extensionContext", t.extension_context)
      .done();
}

json::Status read_text_id(json::Node n, std::string& out) { return json::read_json(n, out); }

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
        if (trimmed.empty()) return std::nullopt;
        return parse_record_id(trimmed, default_table(field));
      });
}

InterfaceThread to_text_id_form(StoredThread thread) {
  return map_ids<std::string>(std::move(thread), [](IdField, docstore::RecordId id) -> std::optional<std::string> {
    return std::move(id.key);
  });
}

json::Status read_json(json::Node n, InterfaceThread& out) { return read_thread(n, out, read_text_id); }
json::Status read_json(json::Node n, StoredThread& out) { return read_thread(n, out, read_record_id); }

json::Ordered write_json(const InterfaceThread& thread) {
  return write_thread(thread, [](const std::string& id) { return json::Ordered(id); });
}
json::Ordered write_json(const StoredThread& thread) { return write_thread(thread, record_id_to_json); }

}  // namespace olv::db::chat
