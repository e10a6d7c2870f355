#include "src/commands/thread_store.h"

#include <algorithm>
#include <mutex>

#include "platform/json/format.h"
#include "platform/log/log.h"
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

namespace {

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


std::optional<std::string> version_of(const docstore::Result<std::optional<docstore::Document>>& doc) {
  if (!doc || !*doc) return std::nullopt;
  auto token = (**doc).find("token");
  if (token == (**doc).end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

std::mutex cache_mutex;
std::shared_ptr<const ListSnapshot> cache;

// A new version for a change of the entry `key`: `fields` its new fields,
// none when it was removed (`removed`) or cannot be read (the kept snapshot
// is then dropped, and the next list reports the entry).
// The kept snapshot follows when it is the one of the version replaced; a
// change that is then cancelled leaves it under a version that the database
// never got, which no list asks for.
docstore::Result<void> new_list_version(const docstore::Transaction& tx, std::string_view key,
                                        std::optional<ListFields> fields, bool removed) {
  const docstore::Table state = tx.table(kListStateTable);
  auto stored = state.get(kListVersionKey);
  if (!stored && stored.error().code != docstore::ErrorCode::table_missing) return std::unexpected(stored.error());
  const std::optional<std::string> old_version = version_of(stored);
  std::string token = docstore::generate_key() + docstore::generate_key();
  if (auto written = state.upsert(kListVersionKey, docstore::Document{{"token", token}}); !written) {
    return std::unexpected(written.error());
  }

  std::lock_guard lock(cache_mutex);
  if (!cache || !old_version || cache->version != old_version || (!fields && !removed)) {
    cache.reset();
    return {};
  }
  auto next = std::make_shared<ListSnapshot>();
  next->version = std::move(token);
  next->threads.reserve(cache->threads.size() + 1);
  for (const auto& thread : cache->threads) {
    if (thread.first != key) next->threads.push_back(thread);
  }
  next->keys = cache->keys;
  next->keys.erase(std::string(key));
  if (fields) {
    std::pair<std::string, ListFields> added{std::string(key), std::move(*fields)};
    next->threads.insert(std::upper_bound(next->threads.begin(), next->threads.end(), added, list_order),
                         std::move(added));
    next->keys.insert(std::string(key));
  }
  cache = std::move(next);
  return {};
}

}  // namespace

bool list_order(const std::pair<std::string, ListFields>& a, const std::pair<std::string, ListFields>& b) {
  return a.second.created != b.second.created ? a.second.created > b.second.created : a.first < b.first;
}

std::expected<ListFields, std::string> read_list_fields(docstore::Document entry, std::string_view key) {
  if (std::optional<ListFields> fields = read_entry_fast(entry)) return std::move(*fields);
  entry["id"] = std::string(kThreadTable) + ":" + std::string(key);
  auto read = db::chat::from_value(entry);
  if (!read) return std::unexpected(read.error().message());
  return from_thread(std::move(*read));
}

std::shared_ptr<const ListSnapshot> cached_list(const std::optional<std::string>& version) {
  std::lock_guard lock(cache_mutex);
  if (cache && version && cache->version == version) return cache;
  return nullptr;
}

void cache_list(std::shared_ptr<const ListSnapshot> snapshot) {
  if (!snapshot->version) return;
  std::lock_guard lock(cache_mutex);
  cache = std::move(snapshot);
}

docstore::Result<void> put_list_entry(const docstore::Transaction& tx, std::string_view key, docstore::Document entry) {
  auto written = tx.table(kListEntryTable).upsert(key, entry);
  if (!written) return std::unexpected(written.error());
  auto fields = read_list_fields(std::move(entry), key);
  return new_list_version(tx, key, fields ? std::optional<ListFields>(std::move(*fields)) : std::nullopt, false);
}

docstore::Result<void> put_list_entry(const docstore::Transaction& tx, const db::chat::StoredThread& thread) {
  return put_list_entry(tx, thread.id->key, list_entry(thread));
}

docstore::Result<void> remove_list_entry(const docstore::Transaction& tx, std::string_view key) {
  auto removed = tx.table(kListEntryTable).remove(key);
  if (!removed && removed.error().code != docstore::ErrorCode::table_missing) return std::unexpected(removed.error());
  if (removed && !*removed) return {};
  return new_list_version(tx, key, std::nullopt, true);
}

docstore::Result<std::optional<std::string>> list_version(const docstore::Session& session) {
  auto doc = session.table(kListStateTable).get(kListVersionKey);
  if (!doc && doc.error().code == docstore::ErrorCode::table_missing) return std::optional<std::string>();
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return std::optional<std::string>();
  auto token = (*doc)->find("token");
  if (token == (*doc)->end() || !token->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(token->get<std::string>());
}

namespace {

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

std::expected<std::shared_ptr<const ListSnapshot>, ListReadError> read_snapshot(const docstore::Session& session,
                                                                               std::optional<std::string> version) {
  auto rows = session.table(kListEntryTable).select();
  if (!rows && rows.error().code != docstore::ErrorCode::table_missing) {
    return std::unexpected(ListReadError{false, rows.error().message});
  }
  auto snapshot = std::make_shared<ListSnapshot>();
  snapshot->version = std::move(version);
  if (rows) {
    snapshot->threads.reserve(rows->size());
    for (docstore::Document& row : *rows) {
      std::string key = key_of(row);
      auto fields = read_list_fields(std::move(row), key);
      if (!fields) return std::unexpected(ListReadError{true, fields.error()});
      snapshot->keys.insert(key);
      snapshot->threads.emplace_back(std::move(key), std::move(*fields));
    }
  }
  std::sort(snapshot->threads.begin(), snapshot->threads.end(), list_order);
  return snapshot;
}

// Adds the entries of threads that have none and drops entries whose thread
// is gone, each checked again inside the transaction.
docstore::Result<void> repair(const docstore::Session& session, const std::vector<std::string>& missing,
                              const std::vector<std::string>& stale) {
  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error());
  const docstore::Table threads = tx->table(kThreadTable);
  auto run = [&]() -> docstore::Result<void> {
    if (!missing.empty()) {
      // Only the list fields of these threads, in one query.
      docstore::Document ids = docstore::Document::array();
      for (const std::string& key : missing) ids.push_back(std::string(kThreadTable) + ":" + key);
      auto rows = threads.select(docstore::Query{.where = docstore::Filter::in("id", std::move(ids)),
                                                 .fields = db::thread_list_fields()});
      if (!rows) return std::unexpected(rows.error());
      for (docstore::Document& row : *rows) {
        const std::string key = key_of(row);
        row.erase("id");
        if (auto r = put_list_entry(*tx, key, std::move(row)); !r) return r;
      }
    }
    for (const std::string& key : stale) {
      auto thread = threads.get(key);
      if (!thread) return std::unexpected(thread.error());
      if (*thread) continue;  // stored meanwhile, with its entry
      if (auto r = remove_list_entry(*tx, key); !r) return r;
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
}  // namespace

std::expected<std::shared_ptr<const ListSnapshot>, ListReadError> list_snapshot(const docstore::Session& session) {
  auto failed = [](const docstore::Error& e) { return std::unexpected(ListReadError{false, e.message}); };
  for (int attempt = 0;; ++attempt) {
    auto version = list_version(session);
    if (!version) return failed(version.error());
    std::shared_ptr<const ListSnapshot> snapshot = cached_list(*version);
    if (!snapshot) {
      auto read = read_snapshot(session, *version);
      if (!read) return std::unexpected(read.error());
      snapshot = std::move(*read);
      cache_list(snapshot);
    }
    // Only the keys: the table's key index answers this without reading threads.
    auto keys = session.table(kThreadTable).select(docstore::Query{.fields = {"id"}});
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
      KeySet stored;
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
    } else if (auto entry = put_list_entry(*tx, thread); !entry) {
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
  return std::unexpected("The thread id '" + json::clip_argument(id.to_string()) + "' does not name the table 'thread'");
}

}  // namespace olv::commands::thread_store
