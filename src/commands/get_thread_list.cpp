#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/log/log.h"
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {
namespace {

using thread_store::ListSnapshot;

using thread_store::error_object;

// Threads an extension keeps for itself say so in their extension context;
// only the boolean true hides them.
bool hidden_from_main_list(const std::optional<json::Value>& context) {
  if (!context || !context->is_object()) return false;
  auto it = context->find("hiddenFromMainThreadList");
  return it != context->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The list reads the threads' list entries, never the threads with their
// messages; the filters run on those fields.
Answer get_thread_list(CommandContext& ctx, const Args& args) {
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();

  const auto search = args.get<std::optional<std::string>>("searchQuery");
  std::optional<docstore::RecordId> workspace;
  if (auto text = args.get<std::optional<std::string>>("workspaceId")) workspace = db::parse_record_id(*text, "workspace");
  // Every entry counts here, an empty one too (a key that no group has).
  std::optional<std::vector<docstore::RecordId>> groups;
  if (auto texts = args.get<std::optional<std::vector<std::string>>>("groupIds"); texts && !texts->empty()) {
    groups.emplace();
    for (const std::string& text : *texts) groups->push_back(db::parse_record_id(text, "group"));
  }
  const char* stage = groups ? "query_with_group_filter" : (search || workspace) ? "query_with_conditions" : "query";

  auto snapshot = thread_store::list_snapshot(session);
  if (!snapshot) {
    return std::unexpected(error_object(snapshot.error().entry_unreadable ? "thread_list_read" : stage,
                                        snapshot.error().message));
  }

  // Every listed thread is a new thread's fields with the listed ones set.
  const json::Ordered blank = json::to_ordered(db::chat::to_text_id_form(db::chat::StoredThread{}));
  json::Ordered out = json::Ordered::array();
  out.get_ref<json::Ordered::array_t&>().reserve((*snapshot)->threads.size());
  for (const auto& [key, fields] : (*snapshot)->threads) {
    const thread_store::ListFields* thread = &fields;
    if (search && !fuzzy_title_match(thread->title, *search)) continue;
    if (workspace && thread->workspace != workspace) continue;
    if (groups && !thread->groups.empty()) {
      bool shared = false;
      for (const docstore::RecordId& group : thread->groups) {
        for (const docstore::RecordId& wanted : *groups) shared = shared || group == wanted;
      }
      if (!shared) continue;
    }
    if (hidden_from_main_list(thread->extension_context)) continue;
    // Workspace and groups are read for the filters only: like every field
    // the list does not show, they keep a new thread's values.
    json::Ordered& item = out.emplace_back(blank);
    item["id"] = key;
    item["timestampCreated"] = thread->created;
    item["timestampUpdated"] = thread->updated;
    item["title"] = thread->title;
    item["parentThreadId"] = thread->parent ? json::Ordered(thread->parent->key) : json::Ordered();
    item["extensionContext"] = json::to_ordered(thread->extension_context);
  }
  return out;
}

}  // namespace olv::commands
