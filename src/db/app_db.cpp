#include "src/db/app_db.h"

#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/docstore/legacy_markers.h"
#include "platform/log/log.h"
#include "platform/runtime/timer.h"
#include "src/vector_db/vector_db.h"

namespace olv::db {
namespace fs = std::filesystem;

const std::vector<std::string>& thread_list_fields() {
  static const std::vector<std::string> fields = {"title",          "timestampCreated", "timestampUpdated",
                                                  "parentThreadId", "extensionContext", "workspaceId",
                                                  "groupIds"};
  return fields;
}

namespace {

constexpr std::string_view kLog = "db::app_db";

// One statement of the schema. Field type declarations have no stored form in
// the document store (records are schemaless and the key is the id), so such
// a statement only makes sure its table exists.
struct SchemaStep {
  const char* table;
  const char* index = nullptr;  // none: the statement defines the table or a field
  std::vector<std::string> fields = {};
  bool unique = false;
};

// In the order the statements run; every table is defined before its fields
// and indexes. The chunk embeddings need no index of their own: the document
// store compares stored vectors directly; its reads and writes go by file name.
const std::vector<SchemaStep>& schema() {
  static const std::vector<SchemaStep> steps = {
      {"text_embedding_chunk"},  // field embedding: array<float>
      {"text_embedding_chunk"},  // vector index over embedding
      {"text_embedding_chunk", "fileName", {"fileName"}},
      {"feedback_entry"},        // table, schemaless
      {"feedback_entry"},        // field id: string
      {"feedback_entry", "unique_id", {"id"}, true},
      {"thread"},  // table, schemaless
      {"thread"},  // field id: string
      {"thread", "unique_id", {"id"}, true},
      {"thread", "created_at", {"timestampCreated"}},
      {"thread", "updated_at", {"timestampUpdated"}},
      {"thread_list_entry"},  // the thread list's copy of each thread's list fields
      {"agent"},  // table, schemaless
      {"agent"},  // field id: string
      {"agent", "unique_id", {"id"}, true},
      {"agent", "created_at", {"timestamp_created"}},
      {"agent", "updated_at", {"timestamp_updated"}},
      {"dashboard_synced_state"},
      {"extension_storage"},  // table, schemaless
      {"extension_storage"},  // field extension_id: string
      {"extension_storage"},  // field key: string
      {"secrets"},
  };
  return steps;
}

docstore::Result<void> run_step(const docstore::Transaction& tx, const SchemaStep& step) {
  docstore::Table table = tx.table(step.table);
  if (!step.index) return table.define();
  return table.define_index(step.index, step.fields, step.unique);
}

// The statements run in one transaction; a statement's own failure changes
// nothing and stops nothing, as with statements whose definitions exist.
std::expected<void, std::string> run_schema(const docstore::Session& session) {
  auto tx = session.begin();
  if (!tx) return std::unexpected(tx.error().message);
  for (const SchemaStep& step : schema()) {
    if (auto r = run_step(*tx, step); !r) {
      log::debug(kLog, "schema statement on {} not applied: {}", step.table, r.error().message);
    }
  }
  if (auto r = tx->commit(); !r) {
    (void)tx->cancel();
    return std::unexpected(r.error().message);
  }
  return {};
}

}  // namespace

std::expected<bool, std::string> has_legacy_rocksdb_markers(const fs::path& folder) {
  auto found = docstore::has_legacy_markers(folder);
  if (!found) return std::unexpected(found.error().message);
  return *found;
}

std::expected<bool, std::string> reset_legacy_rocksdb_path(const fs::path& folder) {
  auto found = has_legacy_rocksdb_markers(folder);
  if (!found) return std::unexpected(found.error());
  if (!*found) return false;
  log::info(kLog, "Removing legacy data at {} before the key-value engine starts", folder.string());
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected("Cannot remove " + folder.string() + ": " + ec.message());
  return true;
}

std::expected<void, std::string> ensure_store_path_is_fresh(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return {};
  auto found = has_legacy_rocksdb_markers(folder);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    return std::unexpected("Old data of the earlier storage engine was detected in " + folder.string() +
                           ": reset or migrate this local database before starting the application on the "
                           "key-value engine");
  }
  return {};
}

std::expected<docstore::Session, std::string> open_app_store(const fs::path& folder) {
  if (auto fresh = ensure_store_path_is_fresh(folder); !fresh) return std::unexpected(fresh.error());
  auto session = docstore::open_folder(folder);
  if (!session) return std::unexpected(session.error().message);
  if (auto r = session->use(kAppNamespace, kAppDatabase); !r) return std::unexpected(r.error().message);
  if (auto r = run_schema(*session); !r) return std::unexpected(r.error());
  return std::move(*session);
}

void open_app_database(const fs::path& store_folder, const fs::path& embedding_model_folder, state::AppDbSlot app_db,
                       state::VectorDbSlot vector_db) {
  auto session = open_app_store(store_folder);
  if (!session) {
    std::cerr << session.error() << std::endl;
    return;
  }
  *app_db->write() = std::move(*session);
  vector_db::VectorDB store(app_db, embedding_model_folder);
  *vector_db->write() = std::move(store);
}

json::Ordered store_not_ready_error() {
  json::Ordered error = json::Ordered::object();
  error["message"] = "Local database was not ready in time";
  error["status"] = "error";
  return error;
}

std::expected<docstore::Session, json::Ordered> wait_for_store_db(const state::AppDbSlot& app_db, StoreWait wait) {
  for (int look = 0; look < wait.looks; ++look) {
    {
      auto db = app_db->read();
      if (db->has_value()) return (*db)->new_session();
    }
    runtime::sleep_for(wait.pause);
  }
  return std::unexpected(store_not_ready_error());
}

}  // namespace olv::db
