#include "src/commands/thread_store.h"

#include "src/db/app_db.h"
#include "src/db/chat/stored_thread.h"
#include "src/db/store_db_utils.h"

namespace olv::commands::thread_store {

json::Ordered error_object(std::string_view error, std::string_view message) {
  json::Ordered out = json::Ordered::object();
  out["error"] = error;
  out["message"] = message;
  return out;
}

std::expected<std::optional<db::chat::StoredThread>, std::string> load_thread(const docstore::Table& table,
                                                                             const docstore::RecordId& id) {
  auto doc = table.get(id.key);
  // An id may name a table that was never written: no such record either.
  if (!doc && doc.error().code == docstore::ErrorCode::table_missing) return std::optional<db::chat::StoredThread>();
  if (!doc) return std::unexpected(doc.error().message);
  if (!*doc) return std::optional<db::chat::StoredThread>();
  auto thread = db::chat::from_value(**doc);
  if (!thread) return std::unexpected(thread.error().message());
  // A record read back always carries its id; keep the one asked for otherwise.
  if (!thread->id) thread->id = id;
  return std::optional<db::chat::StoredThread>(std::move(*thread));
}

docstore::Document list_entry(const db::chat::StoredThread& thread) {
  const docstore::Document full = db::chat::into_value(thread);
  docstore::Document entry = docstore::Document::object();
  for (const std::string& field : db::thread_list_fields()) {
    if (auto it = full.find(field); it != full.end()) entry[field] = *it;
  }
  return entry;
}

docstore::Result<void> put_list_entry(const docstore::Table& entries, const db::chat::StoredThread& thread) {
  auto written = entries.upsert(thread.id->key, list_entry(thread));
  if (!written) return std::unexpected(written.error());
  return {};
}

docstore::Result<void> remove_list_entry(const docstore::Table& entries, std::string_view key) {
  auto removed = entries.remove(key);
  if (!removed && removed.error().code != docstore::ErrorCode::table_missing) return std::unexpected(removed.error());
  return {};
}

std::expected<json::Ordered, std::string> create_and_read_back(const docstore::Session& session,
                                                                db::chat::StoredThread thread, const CreateTexts& texts) {
  const docstore::RecordId id = db::new_record_id(kThreadTable);
  thread.id = id;
  {
    // The thread and its list entry are stored together.
    auto tx = session.begin();
    if (!tx) return std::unexpected(std::string(texts.create_error) + tx.error().message);
    std::optional<docstore::Error> failed;
    if (auto created = tx->table(kThreadTable).create(id.key, db::chat::into_value(thread)); !created) {
      failed = created.error();
    } else if (auto entry = put_list_entry(tx->table(kListEntryTable), thread); !entry) {
      failed = entry.error();
    } else if (auto committed = tx->commit(); !committed) {
      failed = committed.error();
    }
    if (failed) {
      if (tx->active()) (void)tx->cancel();
      return std::unexpected(std::string(texts.create_error) + failed->message);
    }
  }
  auto stored = load_thread(session.table(kThreadTable), id);
  if (!stored) return std::unexpected(std::string(texts.select_error) + stored.error());
  if (!*stored) return std::unexpected(std::string(texts.missing));
  return json::to_ordered(db::chat::to_text_id_form(std::move(**stored)));
}

std::expected<void, std::string> check_thread_table(const docstore::RecordId& id) {
  if (id.table == kThreadTable) return {};
  return std::unexpected("The thread id '" + id.to_string() + "' does not name the table 'thread'");
}

}  // namespace olv::commands::thread_store
