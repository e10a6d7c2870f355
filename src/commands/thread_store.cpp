#include "src/commands/thread_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/json/cursor.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "platform/runtime/thread_pool.h"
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

// The same for an entry's stored text, read with the cursor without building
// the entry; none for anything read_entry_fast might see otherwise (a field
// of another kind, a repeated field, text the cursor does not take).
std::optional<ListFields> read_entry_text(std::string_view text) {
  ListFields f;
  bool title = false, created = false, updated = false, parent = false, workspace = false, groups = false,
       context = false;
  // Each field at most once; a record id as its text, null for none.
  auto once = [](bool& seen) { return !std::exchange(seen, true); };
  json::Cursor c(text);
  auto id = [&c](std::optional<docstore::RecordId>& out) {
    if (c.peek() == json::Cursor::Next::null) return c.null();
    std::string_view value;
    if (!c.string(value)) return false;
    out = docstore::RecordId::parse(value);
    return out.has_value();
  };
  if (!c.begin_object()) return std::nullopt;
  for (std::string_view key; c.member(key);) {
    bool ok = true;
    if (key == "title") {
      std::string_view value;
      ok = once(title) && c.string(value);
      if (ok) f.title = value;
    } else if (key == "timestampCreated") {
      ok = once(created) && c.unsigned_integer(f.created);
    } else if (key == "timestampUpdated") {
      ok = once(updated) && c.unsigned_integer(f.updated);
    } else if (key == "parentThreadId") {
      ok = once(parent) && id(f.parent);
    } else if (key == "workspaceId") {
      ok = once(workspace) && id(f.workspace);
    } else if (key == "groupIds") {
      ok = once(groups) && c.begin_array();
      while (ok && c.element()) {
        std::optional<docstore::RecordId> group;
        ok = c.peek() == json::Cursor::Next::string && id(group);
        if (ok) f.groups.push_back(std::move(*group));
      }
      ok = ok && !c.failed();
    } else if (key == "extensionContext") {
      std::string_view raw;
      ok = once(context) && c.skip(&raw);
      if (ok) {
        // Parsed as the whole entry would be, then taken as a plain value.
        const docstore::Document value = docstore::Document::parse(raw, nullptr, false);
        ok = !value.is_discarded();
        if (ok && !value.is_null()) f.extension_context = json::Value(value);
      }
    } else {
      ok = c.skip();
    }
    if (!ok) return std::nullopt;
  }
  if (!c.finish() || !title || !created || !updated) return std::nullopt;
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
// none when it was removed (`removed`), or when it cannot be read or many
// entries changed at once (the kept snapshot is then dropped, and the next
// list reads the entries anew and reports an unreadable one).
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
  auto at = std::lower_bound(next->keys.begin(), next->keys.end(), key);
  const bool kept = at != next->keys.end() && *at == key;
  if (fields) {
    std::pair<std::string, ListFields> added{std::string(key), std::move(*fields)};
    next->threads.insert(std::upper_bound(next->threads.begin(), next->threads.end(), added, list_order),
                         std::move(added));
    if (!kept) next->keys.emplace(at, key);
  } else if (kept) {
    next->keys.erase(at);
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

std::string key_of(const docstore::Document& doc) {
  auto id = docstore::RecordId::parse(doc.at("id").get<std::string>());
  return id ? id->key : std::string();
}

// Every entry, read from its stored text where it is well formed and as the
// table reads records otherwise. Failures are reported as a read of all the
// records and then of their fields would: a record that is no JSON object
// before any entry that is no thread's.
std::expected<std::shared_ptr<const ListSnapshot>, ListReadError> read_snapshot(const docstore::Session& session,
                                                                               std::optional<std::string> version) {
  auto snapshot = std::make_shared<ListSnapshot>();
  snapshot->version = std::move(version);
  const docstore::Table table = session.table(kListEntryTable);
  std::optional<ListReadError> unreadable;
  std::optional<docstore::Error> broken;
  auto read = table.select_text({}, [&](std::string_view key, std::string_view text) {
    std::optional<ListFields> fields = read_entry_text(text);
    if (!fields) {
      auto record = table.read_text(key, text);
      if (!record) {
        broken = record.error();
        return false;
      }
      auto read = read_list_fields(std::move(*record), key);
      if (!read) {
        if (!unreadable) unreadable = ListReadError{true, read.error()};
        return true;
      }
      fields = std::move(*read);
    }
    snapshot->keys.emplace_back(key);
    snapshot->threads.emplace_back(std::string(key), std::move(*fields));
    return true;
  });
  if (!read && read.error().code != docstore::ErrorCode::table_missing) broken = read.error();
  if (broken) return std::unexpected(ListReadError{false, broken->message});
  if (unreadable) return std::unexpected(*unreadable);
  std::sort(snapshot->threads.begin(), snapshot->threads.end(), list_order);
  std::sort(snapshot->keys.begin(), snapshot->keys.end());
  return snapshot;
}

using Entries = std::vector<std::pair<std::string, docstore::Document>>;

// The list entry of a thread from its stored text: the list fields' values
// as stored, in the order of db::thread_list_fields(), the messages and every
// other field skipped unbuilt. None for a text the cursor does not take whole,
// with a list field twice or with a key written with escapes (which the
// database's field read may not take for the field's name).
std::optional<docstore::Document> entry_from_text(std::string_view text) {
  const std::vector<std::string>& names = db::thread_list_fields();
  std::vector<std::optional<docstore::Document>> values(names.size());
  json::Cursor c(text);
  if (!c.begin_object()) return std::nullopt;
  for (std::string_view key; c.member(key);) {
    // A key without escapes is a view into the text itself.
    const std::less<const char*> before;
    if (before(key.data(), text.data()) || before(text.data() + text.size(), key.data())) return std::nullopt;
    const auto named = std::find(names.begin(), names.end(), key);
    if (named == names.end()) {
      c.skip();
      continue;
    }
    auto& value = values[static_cast<std::size_t>(named - names.begin())];
    if (value) return std::nullopt;
    // The usual values taken as they are read; anything else parsed.
    std::string_view raw;
    switch (c.peek()) {
      case json::Cursor::Next::null:
        if (c.null()) value.emplace(nullptr);
        break;
      case json::Cursor::Next::string:
        if (c.string(raw)) value.emplace(std::string(raw));
        break;
      default:
        if (c.skip(&raw)) {
          std::uint64_t number = 0;
          const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), number);
          if (ec == std::errc() && end == raw.data() + raw.size() && (raw.size() == 1 || raw.front() != '0')) {
            value.emplace(number);
          } else {
            value = docstore::Document::parse(raw, nullptr, false);
          }
        }
    }
    if (!value || value->is_discarded()) return std::nullopt;
  }
  if (!c.finish()) return std::nullopt;
  docstore::Document entry = docstore::Document::object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (values[i]) entry[names[i]] = std::move(*values[i]);
  }
  return entry;
}

// Reads the list entries of stored texts on the pool, a batch at a time,
// while the caller reads the next texts from the database: walking every
// message of a thread with the cursor costs about as much as reading it.
class EntryReader {
 public:
  EntryReader() = default;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  ~EntryReader() { wait_all(); }

  void add(std::string_view key, std::string_view text) {
    if (!batch_) {
      batch_ = std::make_shared<Batch>();
      batch_->running = running_;
      batch_->texts.reserve(kBatchBytes);
    }
    batch_->keys.emplace_back(key);
    batch_->spans.emplace_back(batch_->texts.size(), text.size());
    batch_->texts.append(text);
    if (batch_->keys.size() >= kBatchTexts || batch_->texts.size() >= kBatchBytes) submit();
  }

  // Once a text was one the cursor does not take: the rest need no reading.
  bool refused() const { return running_->refused; }

  // The entries in the order added; none when any text is one the cursor
  // does not take.
  std::optional<Entries> finish() {
    submit();
    wait_all();
    Entries entries;
    std::size_t count = 0;
    for (const auto& batch : batches_) count += batch->entries.size();
    entries.reserve(count);
    for (const auto& batch : batches_) {
      if (!batch->whole) return std::nullopt;
      std::move(batch->entries.begin(), batch->entries.end(), std::back_inserter(entries));
    }
    return entries;
  }

 private:
  // A batch holds at most this many texts or bytes, and at most
  // kInFlight of them wait or are read at once.
  static constexpr std::size_t kBatchTexts = 64;
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
  static constexpr std::size_t kInFlight = 4;

  struct Running {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t count = 0;
    std::atomic<bool> refused = false;
  };
  struct Batch {
    std::vector<std::string> keys;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // of each text in `texts`
    std::string texts;
    Entries entries;
    bool whole = true;
    std::shared_ptr<Running> running;

    void read() {
      try {
        entries.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size() && whole; ++i) {
          auto entry = entry_from_text(std::string_view(texts).substr(spans[i].first, spans[i].second));
          if (!entry) whole = false;
          else entries.emplace_back(std::move(keys[i]), std::move(*entry));
        }
      } catch (...) {
        whole = false;  // the database's own read of the fields then reports it
      }
      std::string().swap(texts);
      if (!whole) running->refused = true;
    }
  };

  void submit() {
    if (!batch_) return;
    std::shared_ptr<Batch> batch = std::move(batch_);
    batches_.push_back(batch);
    {
      std::unique_lock lock(running_->mutex);
      running_->done.wait(lock, [&] { return running_->count < kInFlight; });
      ++running_->count;
    }
    auto finished = [running = running_] {
      std::lock_guard lock(running->mutex);
      --running->count;
      running->done.notify_all();
    };
    if (!runtime::default_pool().submit([batch, finished] {
          batch->read();
          finished();
        })) {
      batch->read();
      finished();
    }
  }

  void wait_all() {
    std::unique_lock lock(running_->mutex);
    running_->done.wait(lock, [&] { return running_->count == 0; });
  }

  std::shared_ptr<Running> running_ = std::make_shared<Running>();
  std::shared_ptr<Batch> batch_;
  std::vector<std::shared_ptr<Batch>> batches_;
};

// The entries of the threads under `keys` (in byte order). Their stored
// texts are read with the cursor, which spares parsing every message; when any
// text is one the cursor does not take, the database reads the fields of all
// of them, and reports what it finds wrong. With `most`, when the keys are
// most of the table's, the table is read in its own order and the others
// passed over, which beats looking each key up.
docstore::Result<Entries> entries_of(const docstore::Table& threads, const std::vector<std::string>& keys, bool most) {
  docstore::Document ids = docstore::Document::array();
  for (const std::string& key : keys) ids.push_back(std::string(kThreadTable) + ":" + key);
  const docstore::Filter wanted = docstore::Filter::in("id", std::move(ids));
  std::optional<Entries> entries;
  {
    EntryReader reader;
    const docstore::Query query{.where = most ? docstore::Filter() : wanted};
    auto read = threads.select_text(query, [&](std::string_view key, std::string_view text) {
      if (!most || std::binary_search(keys.begin(), keys.end(), key, std::less<>())) reader.add(key, text);
      return !reader.refused();
    });
    if (!read) return std::unexpected(read.error());
    entries = reader.finish();
  }
  if (entries) return std::move(*entries);
  auto rows = threads.select(docstore::Query{.where = wanted, .fields = db::thread_list_fields()});
  if (!rows) return std::unexpected(rows.error());
  entries.emplace();
  for (docstore::Document& row : *rows) {
    std::string key = key_of(row);
    row.erase("id");
    entries->emplace_back(std::move(key), std::move(row));
  }
  return std::move(*entries);
}

// Adds the entries of threads that have none and drops entries whose thread
// is gone, each checked again inside the transaction.
docstore::Result<void> repair(const docstore::Session& session, const std::vector<std::string>& missing,
                              const std::vector<std::string>& stale, std::size_t stored) {
  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error());
  const docstore::Table threads = tx->table(kThreadTable);
  auto run = [&]() -> docstore::Result<void> {
    if (!missing.empty()) {
      auto entries = entries_of(threads, missing, missing.size() * 2 > stored);
      if (!entries) return std::unexpected(entries.error());
      const docstore::Table table = tx->table(kListEntryTable);
      for (const auto& [key, entry] : *entries) {
        if (auto written = table.upsert(key, entry); !written) return std::unexpected(written.error());
      }
      // One new version for all of them; the next read takes the entries anew.
      if (!entries->empty()) {
        if (auto r = new_list_version(*tx, {}, std::nullopt, false); !r) return r;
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

}  // namespace

// The entries of exactly the stored threads. The version is read before the
// entries and the keys after them, so a thread stored meanwhile (with its
// entry) looks like a thread without an entry, never the other way round.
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
    // The stored keys from the table's key index, walked beside the kept ones
    // in the same order: the threads themselves are never read here.
    const std::vector<std::string>& kept = snapshot->keys;
    std::size_t next = 0, stored = 0;
    std::vector<std::string> missing, stale;
    auto walked = session.table(kThreadTable).select_keys({}, [&](std::string_view key) {
      ++stored;
      while (next < kept.size() && std::string_view(kept[next]) < key) stale.push_back(kept[next++]);
      if (next < kept.size() && kept[next] == key) {
        ++next;
      } else {
        missing.emplace_back(key);
      }
      return true;
    });
    if (!walked) return failed(walked.error());
    while (next < kept.size()) stale.push_back(kept[next++]);
    if (missing.empty() && stale.empty()) return snapshot;
    if (attempt > 0) return snapshot;  // changing under our feet: this read is as good as any
    if (auto r = repair(session, missing, stale, stored); !r) return failed(r.error());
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
