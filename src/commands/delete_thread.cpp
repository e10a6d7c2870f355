/*
 * Deletes one thread record together with its list entry in a single transaction, after the id's
 * table has been checked and the database found open.
 */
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
  // The thread and its list entry go together.
  auto tx = session.begin();
  if (!tx) return std::unexpected(error_object("delete", tx.error().message));
  std::optional<docstore::Error> failed;
  // Each step runs only if the one before succeeded, so the first error is the one kept and
  // nothing is committed after a failed removal.
  if (auto removed = tx->table(thread_store::kThreadTable).remove(id.key); !removed) {
    failed = removed.error();
  } else if (auto entry = thread_store::remove_list_entry(*tx, id.key); !entry) {
    failed = entry.error();
  } else if (auto committed = tx->commit(); !committed) {
    failed = committed.error();
  }
  if (failed) {
    // A failed commit may already have ended the transaction, so it is cancelled only while
    // active; the cancel's own result is dropped so that the first error is reported.
    if (tx->active()) (void)tx->cancel();
    return std::unexpected(error_object("delete", failed->message));
  }
  return command_bindings::nothing();
}

}  // namespace olv::commands
