#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/docstore/error.h"
#include "platform/docstore/table.h"

namespace olv::docstore {

namespace detail {
struct StoreState;
class Pool;
struct Pinned;
}  // namespace detail

struct Options {
  std::size_t max_connections = 8;  // per namespace and database
  // How long a write waits for another writer, and a caller for a free connection.
  std::chrono::milliseconds busy_timeout{5000};
};

class Transaction;

// A handle on a store with its own namespace and database selection. Copies are
// cheap and independent: selecting in one does not change another. All sessions
// of a store share its connections; a session may be used from several threads
// as long as its selection is not changed meanwhile.
class Session {
 public:
  // A random UUID (version 4) fixed when the session starts; a plain copy keeps it.
  const std::string& id() const { return id_; }
  const std::string& ns() const { return ns_; }  // empty until selected
  const std::string& db() const { return db_; }

  // Names are ASCII letters, digits and '_' (not starting with a digit). Each
  // namespace and database is its own SQLite file "<ns>.<db>.sqlite3" in the store folder.
  Result<void> use_ns(std::string_view ns);
  Result<void> use_db(std::string_view db);
  Result<void> use(std::string_view ns, std::string_view db);

  // A copy with the same selection under a new session id.
  Session new_session() const;

  // Failures (nothing selected, bad name) surface from the table's operations.
  Table table(std::string_view name, TableOptions options = {}) const;

  // Starts a transaction (BEGIN IMMEDIATE) on a connection held until it ends.
  Result<Transaction> begin() const;

 private:
  friend Result<Session> open_folder(const std::filesystem::path&, Options);
  friend Result<Session> open_memory(Options);
  explicit Session(std::shared_ptr<detail::StoreState> store);
  Result<void> select(std::string ns, std::string db);

  std::shared_ptr<detail::StoreState> store_;
  std::string id_;
  std::string ns_, db_;
  std::shared_ptr<detail::Pool> pool_;  // set once both names are selected
};

// Writes of a transaction's tables become visible to others at commit; cancel (or
// dropping the transaction unfinished) leaves no trace. Use from one thread at a time.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  Table table(std::string_view name, TableOptions options = {}) const;
  // A failed commit leaves the transaction open, to be cancelled.
  Result<void> commit();
  Result<void> cancel();
  bool active() const;

 private:
  friend class Session;
  explicit Transaction(std::shared_ptr<detail::Pinned> pinned);

  std::shared_ptr<detail::Pinned> pinned_;
};

// Opens (creating it when missing) a store kept in a folder.
Result<Session> open_folder(const std::filesystem::path& folder, Options options = {});
// Opens a new, empty store kept in memory (a private folder on /dev/shm, or the
// temporary folder where there is none); its files go when nothing of it is left.
Result<Session> open_memory(Options options = {});

}  // namespace olv::docstore
