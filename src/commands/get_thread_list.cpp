#include <vector>

#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {
namespace {

// Threads an extension keeps for itself say so in their extension context;
// only the boolean true hides them.
bool hidden_from_main_list(const std::optional<json::Value>& context) {
  if (!context || !context->is_object()) return false;
  auto it = context->find("hiddenFromMainThreadList");
  return it != context->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// The list reads only the fields that the schema's list index keeps, so it
// never loads messages; the filters run on those fields.
Answer get_thread_list(CommandContext& ctx, const Args& args) {
  using thread_store::error_object;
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

  const docstore::Query query{.order_by = {{"timestampCreated", docstore::Order::desc}},
                              .fields = db::thread_list_fields()};
  auto rows = session.table(thread_store::kThreadTable).select(query);
  if (!rows) return std::unexpected(error_object(stage, rows.error().message));

  json::Ordered out = json::Ordered::array();
  for (const docstore::Document& row : *rows) {
    auto thread = db::chat::from_value(row);
    if (!thread) return std::unexpected(error_object("thread_list_read", thread.error().message()));
    if (search && !fuzzy_title_match(thread->title, *search)) continue;
    if (workspace && thread->workspace_id != workspace) continue;
    if (groups && !thread->group_ids.empty()) {
      bool shared = false;
      for (const docstore::RecordId& group : thread->group_ids) {
        for (const docstore::RecordId& wanted : *groups) shared = shared || group == wanted;
      }
      if (!shared) continue;
    }
    if (hidden_from_main_list(thread->extension_context)) continue;
    // The list shows what it always showed: workspace and groups are read
    // for the filters only.
    thread->workspace_id.reset();
    thread->group_ids.clear();
    out.push_back(json::to_ordered(db::chat::to_text_id_form(std::move(*thread))));
  }
  return out;
}

}  // namespace olv::commands
