#pragma once

#include <filesystem>
#include <memory>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "platform/crypto/aead.h"

namespace olv::dashboard_server::database {

// The folder of the local dashboard's database inside the folder the host names.
inline constexpr std::string_view kLocalDashboardDbFolder = "store_db_local_dashboard";

// True when the folder's own entries include a file of the earlier storage
// engine ("CURRENT", "LOG*", "MANIFEST-*", "OPTIONS-*", "*.sst"); false for a
// missing folder; an error when it cannot be listed.
DbResult<bool> has_legacy_rocksdb_markers(const std::filesystem::path& folder);
// Removes the whole folder when it holds such files; answers whether it did.
DbResult<bool> reset_legacy_rocksdb_path(const std::filesystem::path& folder);
// Fails with "Old RocksDB dashboard data detected at <folder>. Reset or migrate
// the local dashboard database before starting SQLite." while such files remain.
DbResult<void> ensure_store_path_is_fresh(const std::filesystem::path& folder);

// Removes a legacy folder, checks it is gone, opens the store kept in the folder
// (a missing folder gives a new, empty store), selects namespace "dashboard" and
// database "default" and runs ensure_core_schema. The handle is not published.
DbResult<std::shared_ptr<const Database>> open_local_file_db(const std::filesystem::path& folder,
                                                             const crypto::AeadKey& server_key);

// open_local_file_db, then publishes the handle in DATABASE. When DATABASE is
// already set the new handle is closed and the call fails with
// "DATABASE already initialized!"; the handle in use stays.
DbResult<void> init_local_file_db(const std::filesystem::path& folder, const crypto::AeadKey& server_key);

// The server key kept in a user-only file: read when the file exists, made from
// 32 random bytes (and written with mode 0600) at the first start.
DbResult<crypto::AeadKey> load_or_create_server_key(const std::filesystem::path& file);

// For hosts that keep everything in one data folder: init_local_file_db on
// DIR/store_db_local_dashboard with the key of DIR/dashboard_server.key.
DbResult<void> init_local_dashboard_db(const std::filesystem::path& data_dir);

}  // namespace olv::dashboard_server::database
