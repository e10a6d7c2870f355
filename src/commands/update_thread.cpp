/*
 * Saves a whole thread sent by the interface over its stored record, together with its list entry,
 * in one transaction. The sent thread is first brought to stored form, its message contents are
 * merged, and its id is checked before the database is touched. Inside the transaction the stored
 * record is read first, because some of its fields must replace the sent ones before either write.
 * A failure on the way cancels the transaction and is answered as an error object.
 */
#include "src/commands/chat_commands.h"
#include "src/commands/thread_store.h"
#include "src/db/chat/stored_thread.h"
#include "platform/json/write.h"

namespace olv::commands {
namespace {

using thread_store::error_object;

// The fields a stored thread owns: a save never changes them.
void preserve_immutable_thread_fields(db::chat::StoredThread& sent, const db::chat::StoredThread& stored) {
  // Runs only when a stored record was found; a thread new to the table keeps the values it was
  // sent with.
  sent.id = stored.id;
  sent.workspace_id = stored.workspace_id;
  sent.parent_thread_id = stored.parent_thread_id;
  sent.timestamp_created = stored.timestamp_created;
}

}  // namespace

// Joins neighbouring items of the same kind, text with text and reasoning with reasoning, and
// leaves the order alone: text "a", text "b", reasoning "c", text "d" becomes text "ab", reasoning
// "c", text "d".
void normalize_message_content(db::chat::Message& message) {
  std::vector<db::chat::MessageContent> merged;
  merged.reserve(message.content.size());
  for (db::chat::MessageContent& item : message.content) {
    if (!merged.empty()) {
      auto& last = merged.back();
      if (auto* text = std::get_if<db::chat::Text>(&item); text && std::holds_alternative<db::chat::Text>(last)) {
        std::get<db::chat::Text>(last).content += text->content;
        continue;
      }
      if (auto* step = std::get_if<db::chat::Reasoning>(&item);
          step && std::holds_alternative<db::chat::Reasoning>(last)) {
        std::get<db::chat::Reasoning>(last).content += step->content;
        continue;
      }
    }
    merged.push_back(std::move(item));
  }
  message.content = std::move(merged);
}

Answer update_thread(CommandContext& ctx, const Args& args) {
  db::chat::StoredThread thread = db::chat::to_record_id_form(args.get<db::chat::InterfaceThread>("thread"));
  for (db::chat::Message& message : thread.messages) normalize_message_content(message);
  if (!thread.id) return std::unexpected(error_object("missing_thread_id", "update_thread requires thread.id"));
  if (auto r = thread_store::check_thread_table(*thread.id); !r) {
    return std::unexpected(error_object("invalid_thread_id", r.error()));
  }

  auto db = ctx.state.app_db->read();  // held until the answer
  if (!db->has_value()) {
    return std::unexpected(error_object(thread_store::kDatabaseUnavailableKey, thread_store::kDatabaseUnavailable));
  }
  const docstore::Session session = (*db)->new_session();
  const docstore::RecordId target{std::string(thread_store::kThreadTable), thread.id->key};

  auto tx = session.begin();
  if (!tx) return std::unexpected(error_object("thread_transaction_start", tx.error().message));
  const docstore::Table table = tx->table(thread_store::kThreadTable);

  // Holds the first failure so that every failed step leaves through the single cancel below.
  std::optional<json::Ordered> pending;
  if (auto stored = thread_store::load_thread(table, target); !stored) {
    pending = error_object("thread_select", stored.error());
  } else {
    if (*stored) preserve_immutable_thread_fields(thread, **stored);
    // Must follow the field restoring above: the record and the list entry are both made from the
    // same `thread`.
    if (auto written = db::chat::upsert_thread(table, thread); !written) {
      pending = error_object("query", written.error().message);
    } else if (auto entry = thread_store::put_list_entry(*tx, thread); !entry) {
      pending = error_object("query", entry.error().message);
    }
  }
  if (pending) {
    // If the cancel fails too, its answer carries the first error as JSON text, so neither cause
    // is lost.
    if (auto cancelled = tx->cancel(); !cancelled) {
      return std::unexpected(error_object(
          "thread_transaction_cancel", "Failed to cancel update thread transaction after error (" +
                                           json::dump(*pending) + "): " + cancelled.error().message));
    }
    return std::unexpected(std::move(*pending));
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(error_object("thread_transaction_commit", committed.error().message));
  }
  return command_bindings::nothing();
}

}  // namespace olv::commands
