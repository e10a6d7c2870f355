#include <algorithm>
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

using thread_store::error_object;

// Threads an extension keeps for itself say so in their extension context;
// only the boolean true hides them.
bool hidden_from_main_list(const std::optional<json::Value>& context) {
  if (!context || !context->is_object()) return false;
  auto it = context->find("hiddenFromMainThreadList");
  return it != context->end() && it->is_boolean() && it->get<bool>();
}

// What the list shows of a thread, and what it filters on.
struct ListFields {
  std::string title;
  std::uint64_t created = 0, updated = 0;
  std::optional<docstore::RecordId> parent, workspace;
  std::vector<docstore::RecordId> groups;
  std::optional<json::Value> extension_context;
};

std::optional<docstore::RecordId> record_id(const docstore::Document& entry, const char* field, bool& ok) {
  auto it = entry.find(field);
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  auto id = docstore::RecordId::parse(it->get_ref<const std::string&>());
  ok = ok && id.has_value();
  return id;
}

// The fields of a well-formed entry, read directly; none for anything else,
// which the thread reader then reads (and reports) as it reads threads.
std::optional<ListFields> read_entry_fast(const docstore::Document& entry) {
  ListFields f;
  auto title = entry.find("title");
  auto created = entry.find("timestampCreated");
  auto updated = entry.find("timestampUpdated");
  if (title == entry.end() || !title->is_string() || created == entry.end() || !created->is_number_unsigned() ||
      updated == entry.end() || !updated->is_number_unsigned()) {
    return std::nullopt;
  }
  f.title = title->get<std::string>();
  f.created = created->get<std::uint64_t>();
  f.updated = updated->get<std::uint64_t>();
  bool ok = true;
  f.parent = record_id(entry, "parentThreadId", ok);
  f.workspace = record_id(entry, "workspaceId", ok);
  if (auto groups = entry.find("groupIds"); groups != entry.end()) {
    if (!groups->is_array()) return std::nullopt;
    for (const auto& group : *groups) {
      auto id = group.is_string() ? docstore::RecordId::parse(group.get_ref<const std::string&>()) : std::nullopt;
      if (!id) return std::nullopt;
      f.groups.push_back(std::move(*id));
    }
  }
  if (auto context = entry.find("extensionContext"); context != entry.end() && !context->is_null()) {
    f.extension_context = json::Value(*context);
  }
  if (!ok) return std::nullopt;
  return f;
}

ListFields from_thread(db::chat::StoredThread thread) {
  return {std::move(thread.title),          thread.timestamp_created,       thread.timestamp_updated,
          std::move(thread.parent_thread_id), std::move(thread.workspace_id), std::move(thread.group_ids),
          std::move(thread.extension_context)};
}

std::string key_of(const docstore::Document& doc) {
  auto id = docstore::RecordId::parse(doc.at("id").get<std::string>());
  return id ? id->key : std::string();
}

std::uint64_t created_of(const docstore::Document& entry) {
  auto it = entry.find("timestampCreated");
  return it != entry.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The list entries of every stored thread, by thread key. Entries are read
// before the keys, so that a thread stored meanwhile (with its entry) looks
// like a thread without an entry, never like an entry without a thread; both
// kinds of mismatch are settled again inside a transaction before anything
// is written.
std::expected<std::unordered_map<std::string, docstore::Document>, docstore::Error> list_entries(
    const docstore::Session& session) {
  std::unordered_map<std::string, docstore::Document> entries;
  auto rows = session.table(thread_store::kListEntryTable).select();
  if (!rows && rows.error().code != docstore::ErrorCode::table_missing) return std::unexpected(rows.error());
  if (rows) {
    entries.reserve(rows->size());
    for (docstore::Document& row : *rows) entries.emplace(key_of(row), std::move(row));
  }
  // Only the keys: the table's key index answers this without reading threads.
  auto keys = session.table(thread_store::kThreadTable).select(docstore::Query{.fields = {"id"}});
  if (!keys) return std::unexpected(keys.error());
  std::unordered_set<std::string> stored;
  stored.reserve(keys->size());
  std::vector<std::string> missing;
  for (const docstore::Document& row : *keys) {
    std::string key = key_of(row);
    if (!entries.contains(key)) missing.push_back(key);
    stored.insert(std::move(key));
  }
  std::vector<std::string> stale;
  for (const auto& [key, entry] : entries) {
    if (!stored.contains(key)) stale.push_back(key);
  }
  if (missing.empty() && stale.empty()) return entries;

  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error());
  const docstore::Table threads = tx->table(thread_store::kThreadTable);
  const docstore::Table table = tx->table(thread_store::kListEntryTable);
  auto repair = [&]() -> docstore::Result<void> {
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
        if (auto r = table.upsert(key, row); !r) return std::unexpected(r.error());
        entries.insert_or_assign(key, std::move(row));
      }
    }
    for (const std::string& key : stale) {
      auto thread = threads.get(key);
      if (!thread) return std::unexpected(thread.error());
      if (*thread) continue;  // stored meanwhile, with its entry
      if (auto r = thread_store::remove_list_entry(table, key); !r) return std::unexpected(r.error());
      entries.erase(key);
    }
    return tx->commit();
  };
  if (auto r = repair(); !r) {
    if (tx->active()) (void)tx->cancel();
    return std::unexpected(r.error());
  }
  log::debug("commands::get_thread_list", "Thread list entries added: {}, removed: {}", missing.size(), stale.size());
  return entries;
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

  auto entries = list_entries(session);
  if (!entries) return std::unexpected(error_object(stage, entries.error().message));

  // Newest first; equal times by key.
  struct Listed {
    std::uint64_t created;
    const std::string* key;
    docstore::Document* entry;
  };
  std::vector<Listed> order;
  order.reserve(entries->size());
  for (auto& [key, entry] : *entries) order.push_back({created_of(entry), &key, &entry});
  std::sort(order.begin(), order.end(), [](const Listed& a, const Listed& b) {
    return a.created != b.created ? a.created > b.created : *a.key < *b.key;
  });

  // Every listed thread is a new thread's fields with the listed ones set.
  const json::Ordered blank = json::to_ordered(db::chat::to_text_id_form(db::chat::StoredThread{}));
  json::Ordered out = json::Ordered::array();
  for (const Listed& listed : order) {
    docstore::Document& entry = *listed.entry;
    std::optional<ListFields> thread = read_entry_fast(entry);
    if (!thread) {
      entry["id"] = std::string(thread_store::kThreadTable) + ":" + *listed.key;
      auto read = db::chat::from_value(entry);
      if (!read) return std::unexpected(error_object("thread_list_read", read.error().message()));
      thread = from_thread(std::move(*read));
    }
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
    item["id"] = *listed.key;
    item["timestampCreated"] = thread->created;
    item["timestampUpdated"] = thread->updated;
    item["title"] = std::move(thread->title);
    item["parentThreadId"] = thread->parent ? json::Ordered(thread->parent->key) : json::Ordered();
    item["extensionContext"] = json::to_ordered(thread->extension_context);
  }
  return out;
}

}  // namespace olv::commands
