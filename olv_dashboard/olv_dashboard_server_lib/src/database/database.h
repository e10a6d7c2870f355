#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/secret_box.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/once_cell.h"
#include "platform/docstore/session.h"

namespace olv::dashboard_server::database {

class DbTransaction;

// The dashboard database: a store session switched to namespace "dashboard" and
// database "default", and the server key that seals stored secrets. Shared by
// every request; each issues its own reads, writes and transactions.
class Database {
 public:
  Database(docstore::Session session, const crypto::AeadKey& server_key)
      : session_(std::move(session)), secrets_(server_key) {}

  // Reads and writes outside any transaction.
  Store store() const { return Store(session_, &secrets_); }
  // Begins a transaction (it waits for other writers up to the store's timeout).
  DbResult<DbTransaction> begin() const;

  const docstore::Session& session() const { return session_; }
  const SecretBox& secrets() const { return secrets_; }

 private:
  docstore::Session session_;
  SecretBox secrets_;
  // Transactions of this process take their turn here before they take a
  // connection: one waiting for the store's write lock would hold a
  // connection that reads need, and sleep past the moment the lock is free.
  mutable std::timed_mutex writer_;
  static constexpr std::chrono::milliseconds kWriterWait = docstore::Options{}.busy_timeout;
};

// Writes inside become visible to others at commit; a transaction dropped
// without commit or cancel is rolled back.
class DbTransaction {
 public:
  Store store() const { return Store(&transaction_, secrets_); }
  DbResult<void> commit();
  DbResult<void> cancel();

 private:
  friend class Database;
  DbTransaction(std::unique_lock<std::timed_mutex> turn, docstore::Transaction transaction, const SecretBox* secrets)
      : turn_(std::move(turn)), transaction_(std::move(transaction)), secrets_(secrets) {}

  // The writers' turn, given back when the transaction has ended (declared
  // first, so a transaction dropped unfinished is rolled back before).
  std::unique_lock<std::timed_mutex> turn_;
  docstore::Transaction transaction_;
  const SecretBox* secrets_;
};

// The local dashboard's database handle, set once at its start before the
// service takes calls and never replaced.
extern utils::OnceCell<std::shared_ptr<const Database>> DATABASE;

// The handle of the server whose call runs on this thread (outside any, the
// one in DATABASE), or the start-up fault "database is not initialized".
DbResult<std::shared_ptr<const Database>> database();

}  // namespace olv::dashboard_server::database
