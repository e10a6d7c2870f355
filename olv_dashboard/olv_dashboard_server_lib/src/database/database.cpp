/*
 * Finds the database handle for the current call and runs the life of a write transaction. begin()
 * takes the writers' turn before the store's transaction, and commit() or cancel() gives it back
 * once the store has finished.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"

namespace olv::dashboard_server::database {

utils::OnceCell<std::shared_ptr<const Database>> DATABASE;

DbResult<std::shared_ptr<const Database>> database() {
  if (const ServerContext* server = current_server()) {
    if (!server->database) return db_fail(DbErrorKind::storage, "database is not initialized");
    return server->database;
  }
  const auto* handle = DATABASE.get();
  if (handle == nullptr) return db_fail(DbErrorKind::storage, "database is not initialized");
  return *handle;
}

DbResult<DbTransaction> Database::begin() const {
  // Waits at most kWriterWait. If the store then fails to begin, this local lock releases the turn
  // on return.
  std::unique_lock turn(writer_, kWriterWait);
  if (!turn) return db_fail(DbErrorKind::storage, "database is locked");
  auto tx = session_.begin();
  if (!tx) return std::unexpected(from_store(tx.error()));
  return DbTransaction(std::move(turn), std::move(*tx), &secrets_);
}

DbResult<void> DbTransaction::commit() {
  // A failed commit keeps the turn, which is then held until cancel() or the transaction's
  // destruction.
  if (auto r = transaction_.commit(); !r) return std::unexpected(from_store(r.error()));
  if (turn_) turn_.unlock();
  return {};
}

DbResult<void> DbTransaction::cancel() {
  // The connection goes back whether or not the rollback succeeds.
  auto r = transaction_.cancel();
  // Unlocking a lock that is not owned would throw, so the turn is checked first.
  if (turn_) turn_.unlock();
  if (!r) return std::unexpected(from_store(r.error()));
  return {};
}

}  // namespace olv::dashboard_server::database
