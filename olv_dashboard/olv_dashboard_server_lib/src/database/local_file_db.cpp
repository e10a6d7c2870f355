/*
 * Opens the dashboard's store in a local folder and publishes it as the process-wide DATABASE.
 * init_local_dashboard_db loads the key first and then goes through init_local_file_db to
 * open_local_file_db, which clears old data, opens the session, probes it and prepares the schema
 * before a Database is built. Each step returns at the first error, so DATABASE is set only after
 * all the earlier ones have succeeded.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/local_file_db.h"

#include <system_error>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/schema.h"
#include "platform/crypto/key_file.h"
#include "platform/docstore/legacy_markers.h"

namespace olv::dashboard_server::database {

namespace {

constexpr std::string_view kEngineName = "SQLite";

std::unexpected<DbError> io_error(std::string message) { return db_fail(DbErrorKind::storage, std::move(message)); }

}  // namespace

DbResult<bool> has_legacy_rocksdb_markers(const std::filesystem::path& folder) {
  auto found = docstore::has_legacy_markers(folder);
  if (!found) return std::unexpected(from_store(found.error()));
  return *found;
}

DbResult<bool> reset_legacy_rocksdb_path(const std::filesystem::path& folder) {
  auto legacy = has_legacy_rocksdb_markers(folder);
  // Both an error and a plain false are returned as they are; removal is reached only when markers
  // were positively found.
  if (!legacy || !*legacy) return legacy;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  // The error_code overload reports a failed removal here without throwing. Part of the folder may
  // already be gone by then.
  if (ec) return io_error("Cannot remove " + folder.string() + ": " + ec.message());
  return true;
}

DbResult<void> ensure_store_path_is_fresh(const std::filesystem::path& folder) {
  auto legacy = has_legacy_rocksdb_markers(folder);
  if (!legacy) return std::unexpected(legacy.error());
  if (*legacy) {
    return io_error("Old RocksDB dashboard data detected at " + folder.string() +
                    ". Reset or migrate the local dashboard database before starting " + std::string(kEngineName) +
                    ".");
  }
  return {};
}

DbResult<std::shared_ptr<const Database>> open_local_file_db(const std::filesystem::path& folder,
                                                             const crypto::AeadKey& server_key) {
  if (auto r = reset_legacy_rocksdb_path(folder); !r) return std::unexpected(r.error());
  // Lists the folder a second time, so the store is not opened over markers that are still there
  // after the reset.
  if (auto r = ensure_store_path_is_fresh(folder); !r) return std::unexpected(r.error());

  auto session = docstore::open_folder(folder);
  if (!session) return std::unexpected(from_store(session.error()));
  if (auto r = session->use("dashboard", "default"); !r) return std::unexpected(from_store(r.error()));
  // The store opens its file lazily; a short write transaction makes an
  // unusable folder fail here rather than at the first request.
  {
    auto probe = session->begin();
    if (!probe) return std::unexpected(from_store(probe.error()));
    if (auto r = probe->cancel(); !r) return std::unexpected(from_store(r.error()));
  }
  // A partly failed schema does not stop the opening: this returns an error only when no step
  // succeeded.
  if (auto r = ensure_core_schema(*session); !r) return std::unexpected(r.error());
  // The session moves into the Database, so nothing below this point may use it.
  return std::make_shared<const Database>(std::move(*session), server_key);
}

DbResult<void> init_local_file_db(const std::filesystem::path& folder, const crypto::AeadKey& server_key) {
  auto db = open_local_file_db(folder, server_key);
  if (!db) return std::unexpected(db.error());
  // Publishing comes last, so by the time a second call fails here, the folder has already been
  // opened and its schema steps run.
  if (auto set = DATABASE.set(std::move(*db)); !set) {
    return db_fail(DbErrorKind::invalid_argument, "DATABASE already initialized!");
  }
  return {};
}

DbResult<crypto::AeadKey> load_or_create_server_key(const std::filesystem::path& file) {
  auto key = crypto::load_or_create_key_file(file, "server key");
  if (!key) return io_error(std::move(key.error()));
  return *key;
}

DbResult<void> init_local_dashboard_db(const std::filesystem::path& data_dir) {
  auto key = load_or_create_server_key(data_dir / "dashboard_server.key");
  if (!key) return std::unexpected(key.error());
  return init_local_file_db(data_dir / kLocalDashboardDbFolder, *key);
}

}  // namespace olv::dashboard_server::database
