#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {

// Only the one record goes; children keep pointing at their deleted parent.
Answer delete_thread(CommandContext& ctx, const Args& args) {
  using thread_store::error_object;
  const docstore::RecordId id = db::parse_record_id(args.get<std::string>("threadId"), "thread");
  if (auto r = thread_store::check_thread_table(id); !r) return std::unexpected(error_object("delete", r.error()));
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();
  if (auto removed = session.table(thread_store::kThreadTable).remove(id.key); !removed) {
    return std::unexpected(error_object("delete", removed.error().message));
  }
  return command_bindings::nothing();
}

}  // namespace olv::commands
