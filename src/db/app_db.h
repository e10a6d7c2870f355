#pragma once

// The app database: the document store in "backend/store_db" of the data
// folder, opened in the background at start-up, and the wait with which some
// commands give it time to open.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/docstore/session.h"
#include "platform/json/node.h"
#include "src/state/slots.h"

namespace olv::db {

inline constexpr std::string_view kAppNamespace = "olv_tramel_local";
inline constexpr std::string_view kAppDatabase = "default";

// True when one of the folder's own entries carries a file name of the storage
// engine of earlier versions (docstore::is_legacy_marker). A missing folder
// answers false; one that cannot be listed fails with the I/O error.
std::expected<bool, std::string> has_legacy_rocksdb_markers(const std::filesystem::path& folder);

// Removes the folder with everything in it when it holds legacy data (true),
// logging one information line; false when there was nothing to remove.
std::expected<bool, std::string> reset_legacy_rocksdb_path(const std::filesystem::path& folder);

// Fails when the folder exists and holds legacy data.
std::expected<void, std::string> ensure_store_path_is_fresh(const std::filesystem::path& folder);

// Opens the store in `folder` (created when missing), selects the app's
// namespace and database and runs the schema. Statements that fail are passed
// over; only a failure of the schema run as a whole fails the opening.
std::expected<docstore::Session, std::string> open_app_store(const std::filesystem::path& folder);

// The start-up task: opens the store, publishes the handle in `app_db`, then creates the document store over it and publishes it in
// `vector_db`. A failure is written to standard error and leaves both slots
// empty for the life of the process. Runs to its end on the calling thread.
void open_app_database(const std::filesystem::path& store_folder, const std::filesystem::path& embedding_model_folder,
                       state::AppDbSlot app_db, state::VectorDbSlot vector_db);

// The fields of a thread that the thread list shows or filters on; the list
// keeps a small entry of them beside each thread so that listing never loads
// messages.
const std::vector<std::string>& thread_list_fields();

struct StoreWait {
  int looks = 100;
  std::chrono::milliseconds pause{50};
};

// {"message":"Local database was not ready in time","status":"error"}
json::Ordered store_not_ready_error();

// A handle on the app database in a session of its own (same namespace and
// database), as soon as the slot is filled: the slot is looked at once, then
// after each pause, at most `looks` times. After the last empty look and its
// pause, store_not_ready_error().
std::expected<docstore::Session, json::Ordered> wait_for_store_db(const state::AppDbSlot& app_db,
                                                                  StoreWait wait = {});

}  // namespace olv::db
