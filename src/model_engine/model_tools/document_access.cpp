/*
 * Finds the files of a chat thread in the app database and lends out the document store, for
 * either a request's own thread or the last chat. In both access classes the thread lookup and the
 * bare check share one private function, so they report the same failures in the same order. Store
 * access ends in run_on_slot, which keeps the slot's read lock while the caller's function runs.
 * The database and store slots are read anew on each call and may be empty, which is reported as
 * an error text.
 */
#include "src/model_engine/model_tools/document_access.h"

#include "platform/json/read.h"
#include "src/logstore/logstore.h"

namespace olv::model_engine::model_tools {

namespace {

// Serves both as the table name and as the prefix of record ids.
constexpr std::string_view kThreadTable = "thread";

// An empty maker selects the vector store's own documents. The result is dereferenced unchecked by
// run_on_slot, so a maker must not return null.
std::unique_ptr<vector_db::ChatDocumentStore> make_store(const DocumentStoreMaker& maker,
                                                         const vector_db::VectorDB& db) {
  return maker ? maker(db) : vector_db::vector_store_documents(db);
}

// Under the slot's read lock: the store, or "VectorDB not initialized".
std::expected<void, std::string> run_on_slot(const state::VectorDbSlot& slot, const DocumentStoreMaker& maker,
                                             const std::function<void(vector_db::ChatDocumentStore&)>& body) {
  // Two levels can be empty: the slot pointer itself, and the value inside a slot that exists.
  // Both give the same text.
  if (!slot) return std::unexpected(std::string(kVectorDbMissing));
  auto guard = slot->read();
  if (!guard->has_value()) return std::unexpected(std::string(kVectorDbMissing));
  // Made for this one call and declared after the guard, so it is destroyed first, while the read
  // lock is still held. The body must not keep a reference to it.
  auto store = make_store(maker, **guard);
  body(*store);
  return {};
}

// Keeps the error and drops the value, so the empty optional from a lookup without select counts
// as success here.
std::expected<void, std::string> as_check(ThreadFiles lookup) {
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  return {};
}

// Bound to one thread id at construction; without one, or with an empty key, the thread lookups
// fail while with_store still works.
class RequestAccess final : public DocumentAccess {
 public:
  RequestAccess(DocumentToolState state, std::optional<docstore::RecordId> thread)
      : state_(std::move(state)), thread_(std::move(thread)) {}

  ThreadFiles thread_files() const override { return lookup(true); }
  std::expected<void, std::string> check_thread_and_database() const override { return as_check(lookup(false)); }

  std::expected<void, std::string> with_store(
      const std::function<void(vector_db::ChatDocumentStore&)>& body) const override {
    return run_on_slot(state_.vector_db, state_.documents, body);
  }

 private:
  // The database, then the thread id; the select only when asked for.
  ThreadFiles lookup(bool select) const {
    // The order of the checks decides the message: with neither database nor thread, the database
    // is reported.
    if (!state_.app_db) return std::unexpected(std::string(kDatabaseUnavailable));
    auto db = state_.app_db->read();
    if (!db->has_value()) return std::unexpected(std::string(kDatabaseUnavailable));
    if (!thread_ || thread_->key.empty()) return std::unexpected(std::string(kNoConversation));
    // Means "not looked up" here, unlike the same value from select_thread_files, which means that
    // no record exists. Only as_check receives it.
    if (!select) return std::nullopt;
    // The guard db lives until the return, so the session stays locked through the select.
    return select_thread_files(**db, thread_->key);
  }

  DocumentToolState state_;
  std::optional<docstore::RecordId> thread_;
};

// Holds the last-chat slot rather than a thread id: key and store are read at each call, so the
// answer follows what those cells contain at that moment.
class LastChatAccess final : public DocumentAccess {
 public:
  LastChatAccess(const state::AppState& state, DocumentStoreMaker documents)
      : app_db_(state.app_db), last_chat_(state.last_chat), documents_(std::move(documents)) {}

  ThreadFiles thread_files() const override { return lookup(true); }
  std::expected<void, std::string> check_thread_and_database() const override { return as_check(lookup(false)); }

  // Lock order: the cell, then the slot it names.
  std::expected<void, std::string> with_store(
      const std::function<void(vector_db::ChatDocumentStore&)>& body) const override {
    if (!last_chat_) return std::unexpected(std::string(kVectorDbMissing));
    auto cell = last_chat_->vector_db.read();
    if (!cell->has_value()) return std::unexpected(std::string(kVectorDbMissing));
    // The cell's guard lasts until the return, so the cell stays read-locked while the body runs.
    return run_on_slot(**cell, documents_, body);
  }

 private:
  // Lock order: the app-database slot, then the thread key; both held for
  // the select only.
  ThreadFiles lookup(bool select) const {
    if (!app_db_) return std::unexpected(std::string(kDatabaseUnavailable));
    auto db = app_db_->read();
    if (!db->has_value()) return std::unexpected(std::string(kDatabaseUnavailable));
    if (!last_chat_) return std::unexpected(std::string(kNoConversation));
    auto key = last_chat_->thread_key.read();
    // A key that was never set and an empty key are treated alike, as in RequestAccess.
    if (!key->has_value() || (*key)->empty()) return std::unexpected(std::string(kNoConversation));
    if (!select) return std::nullopt;
    return select_thread_files(**db, **key);
  }

  state::AppDbSlot app_db_;
  state::LastChatSlot last_chat_;
  DocumentStoreMaker documents_;
};

}  // namespace

std::unique_ptr<DocumentAccess> request_access(const DocumentToolState& state,
                                               std::optional<docstore::RecordId> thread) {
  return std::make_unique<RequestAccess>(state, std::move(thread));
}

std::unique_ptr<DocumentAccess> last_chat_access(const state::AppState& state, DocumentStoreMaker documents) {
  return std::make_unique<LastChatAccess>(state, std::move(documents));
}

// Keeps three outcomes apart: an empty optional when the table or the record is missing, a list
// (perhaps empty) when the record exists, and an error when the select or the reading of the field
// fails.
ThreadFiles select_thread_files(const docstore::Session& db, std::string_view key) {
  docstore::Query query;
  // Records are matched by their full id, so key "abc" is looked up as "thread:abc".
  query.where = docstore::Filter::eq("id", std::string(kThreadTable) + ":" + std::string(key));
  query.fields = {"files"};
  query.limit = 1;
  auto rows = db.table(kThreadTable).select(query);
  if (!rows) {
    // No thread was ever stored.
    if (rows.error().code == docstore::ErrorCode::table_missing) return std::nullopt;
    return std::unexpected(std::string(kThreadLookupFailed) + rows.error().message);
  }
  if (rows->empty()) return std::nullopt;
  const docstore::Document& row = rows->front();
  auto files = row.find("files");
  // A record without the field holds no files, as a new thread.
  if (files == row.end()) return std::vector<std::string>{};
  auto read = json::read<std::vector<std::string>>(*files);
  if (!read) return std::unexpected(std::string(kThreadLookupFailed) + read.error().message());
  return std::move(*read);
}

// The last dot decides, so "a.tar.gz" keeps "gz" and a name ending in a dot keeps nothing after
// it. The whole name, extension included, goes into the fingerprint.
std::string document_fingerprint(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return logstore::LOGSTORE()->anonymize_content(name) + "." + std::string(extension);
}

}  // namespace olv::model_engine::model_tools
