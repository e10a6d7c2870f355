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

// The key of a record read back ("table:key" under "id").
std::string_view key_view(const docstore::Document& doc) {
  const std::string& id = doc.at("id").get_ref<const std::string&>();
  const std::size_t colon = id.find(':');
  return colon == std::string::npos ? std::string_view() : std::string_view(id).substr(colon + 1);
}

std::string key_of(const docstore::Document& doc) {
  auto id = docstore::RecordId::parse(doc.at("id").get<std::string>());
  return id ? id->key : std::string();
}

// Errors are the command's: {"error": `stage` or "thread_list_read", "message"}.
std::expected<std::shared_ptr<const ListSnapshot>, json::Ordered> read_snapshot(const docstore::Session& session,
                                                                            std::optional<std::string> version,
                                                                            const char* stage) {
  auto rows = session.table(thread_store::kListEntryTable).select();
  if (!rows && rows.error().code != docstore::ErrorCode::table_missing) {
    return std::unexpected(error_object(stage, rows.error().message));
  }
  auto snapshot = std::make_shared<ListSnapshot>();
  snapshot->version = std::move(version);
  if (rows) {
    snapshot->threads.reserve(rows->size());
    for (docstore::Document& row : *rows) {
      std::string key = key_of(row);
      auto fields = thread_store::read_list_fields(std::move(row), key);
      if (!fields) return std::unexpected(error_object("thread_list_read", fields.error()));
      snapshot->keys.insert(key);
      snapshot->threads.emplace_back(std::move(key), std::move(*fields));
    }
  }
  std::sort(snapshot->threads.begin(), snapshot->threads.end(), thread_store::list_order);
  return snapshot;
}

// Adds the entries of threads that have none and drops entries whose thread
// is gone, each checked again inside the transaction.
docstore::Result<void> repair(const docstore::Session& session, const std::vector<std::string>& missing,
                              const std::vector<std::string>& stale) {
  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error());
  const docstore::Table threads = tx->table(thread_store::kThreadTable);
  auto run = [&]() -> docstore::Result<void> {
    if (!missing.empty()) {
      // Only the list fields of these threads, in one query.
      docstore::Document ids = docstore::Document::array();
      for (const std::string& key : missing) ids.push_back(std::string(thread_store::kThreadTable) + ":" + key);
      auto rows = threads.select(docstore::Query{.where = docstore::Filter::in("id", std::move(ids)),
                                                 .fields = db::thread_list_fields()});
      if (!rows) return std::unexpected(rows.error());
      for (docstore::Document& row : *rows) {
        const std::string key = key_of(row);
        row.erase("id");
        if (auto r = thread_store::put_list_entry(*tx, key, std::move(row)); !r) return r;
      }
    }
    for (const std::string& key : stale) {
      auto thread = threads.get(key);
      if (!thread) return std::unexpected(thread.error());
      if (*thread) continue;  // stored meanwhile, with its entry
      if (auto r = thread_store::remove_list_entry(*tx, key); !r) return r;
    }
    return tx->commit();
  };
  if (auto r = run(); !r) {
    if (tx->active()) (void)tx->cancel();
    return r;
  }
  log::debug("commands::get_thread_list", "Thread list entries added: {}, removed: {}", missing.size(), stale.size());
  return {};
}

// The entries of exactly the stored threads. The version is read before the
// entries and the keys after them, so a thread stored meanwhile (with its
// entry) looks like a thread without an entry, never the other way round.
std::expected<std::shared_ptr<const ListSnapshot>, json::Ordered> list_snapshot(const docstore::Session& session,
                                                                            const char* stage) {
  auto failed = [stage](const docstore::Error& e) { return std::unexpected(error_object(stage, e.message)); };
  for (int attempt = 0;; ++attempt) {
    auto version = thread_store::list_version(session);
    if (!version) return failed(version.error());
    std::shared_ptr<const ListSnapshot> snapshot = thread_store::cached_list(*version);
    if (!snapshot) {
      auto read = read_snapshot(session, *version, stage);
      if (!read) return std::unexpected(read.error());
      snapshot = std::move(*read);
      thread_store::cache_list(snapshot);
    }
    // Only the keys: the table's key index answers this without reading threads.
    auto keys = session.table(thread_store::kThreadTable).select(docstore::Query{.fields = {"id"}});
    if (!keys) return failed(keys.error());
    std::vector<std::string> missing;
    for (const docstore::Document& row : *keys) {
      const std::string_view key = key_view(row);
      if (!snapshot->keys.contains(key)) missing.emplace_back(key);
    }
    // Keys are unique: with every stored key kept and as many kept as stored,
    // no kept one is stale.
    std::vector<std::string> stale;
    if (keys->size() - missing.size() != snapshot->keys.size()) {
      thread_store::KeySet stored;
      for (const docstore::Document& row : *keys) stored.emplace(key_view(row));
      for (const std::string& key : snapshot->keys) {
        if (!stored.contains(key)) stale.push_back(key);
      }
    }
    if (missing.empty() && stale.empty()) return snapshot;
    if (attempt > 0) return snapshot;  // changing under our feet: this read is as good as any
    if (auto r = repair(session, missing, stale); !r) return failed(r.error());
  }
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

  auto snapshot = list_snapshot(session, stage);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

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
