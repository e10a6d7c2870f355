#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/docstore/detail/connection.h"
#include "platform/docstore/error.h"

namespace olv::docstore::detail {

class Pool;

// A connection borrowed from a pool; goes back when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { release(); }

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }
  void release();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

// The connections of one SQLite database (one namespace and database of a store).
// Connections open on demand, up to `max_connections`; a caller waits for a free
// one at most `busy_timeout`.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // `keep` stays alive as long as the pool (a memory store's folder).
  Pool(std::string path, std::size_t max_connections, std::chrono::milliseconds busy_timeout,
       std::shared_ptr<void> keep = nullptr);

  Result<Lease> acquire();


 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> conn);

  const std::shared_ptr<void> keep_;  // first member: released after the connections close
  const std::string path_;
  const std::size_t max_connections_;
  const std::chrono::milliseconds busy_timeout_;

  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

// The connection a transaction holds until it commits or cancels; empty afterwards.
struct Pinned {
  Lease lease;
};

}  // namespace olv::docstore::detail
