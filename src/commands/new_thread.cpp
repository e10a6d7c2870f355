#include <vector>

#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {

Answer new_thread(CommandContext& ctx, const Args& args) {
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) return command_bindings::fail(std::string(thread_store::kDatabaseUnavailable));
  const docstore::Session session = (*db)->new_session();

  db::chat::StoredThread thread;
  if (auto workspace = args.get<std::optional<std::string>>("workspaceId")) {
    thread.workspace_id = db::parse_record_id(*workspace, "workspace");
  }
  if (auto parent = args.get<std::optional<std::string>>("parentThreadId")) {
    thread.parent_thread_id = db::parse_record_id(*parent, "thread");
  }
  if (auto groups = args.get<std::optional<std::vector<std::string>>>("groupIds")) {
    for (const std::string& group : *groups) {
      if (db::trim_white_space(group).empty()) continue;
      thread.group_ids.push_back(db::parse_record_id(group, "group"));
    }
  }
  thread.extension_context = args.get<std::optional<json::Value>>("extensionContext");

  auto created = thread_store::create_and_read_back(session, std::move(thread),
                                                    {.create_error = "create error: ",
                                                     .select_error = "select created thread error: ",
                                                     .missing = "created thread missing after insert"});
  if (!created) return command_bindings::fail(std::move(created.error()));
  return std::move(*created);
}

}  // namespace olv::commands
