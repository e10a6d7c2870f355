/*
 * Loads one chat thread by its id and answers it with its ids in text form. A database that is not
 * there or a failed read is an error, while a thread that does not exist gives the empty answer.
 */
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/store_db_utils.h"

namespace olv::commands {

Answer get_full_thread_object(CommandContext& ctx, const Args& args) {
  using thread_store::error_object;
  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();
  const docstore::RecordId id = db::parse_record_id(args.get<std::string>("threadId"), "thread");
  // An id of another table ("settings:settings") names no thread.
  if (!thread_store::check_thread_table(id)) return command_bindings::nothing();
  auto thread = thread_store::load_thread(session.table(id.table), id);
  if (!thread) return std::unexpected(error_object("thread_select", thread.error()));
  // The read succeeded but found no thread, which differs from the error above.
  if (!*thread) return command_bindings::nothing();
  return json::to_ordered(db::chat::to_text_id_form(std::move(**thread)));
}

}  // namespace olv::commands
