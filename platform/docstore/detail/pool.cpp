/*
 * Lends out database connections, at most max_connections_ at a time, through leases that hand
 * them back. open_ counts idle and lent connections together, and waiters sleep on freed_ until
 * one is returned or a slot opens.
 */
#include "platform/docstore/detail/pool.h"

namespace olv::docstore::detail {

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

// The pool pointer is dropped last, because it may be what keeps the pool alive during
// give_back().
void Lease::release() {
  if (conn_) pool_->give_back(std::move(conn_));
  pool_.reset();
}

Pool::Pool(std::string path, std::size_t max_connections, std::chrono::milliseconds busy_timeout,
           std::shared_ptr<void> keep)
    : keep_(std::move(keep)),
      path_(std::move(path)),
      max_connections_(max_connections == 0 ? 1 : max_connections),
      busy_timeout_(busy_timeout) {}

Result<Lease> Pool::acquire() {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + busy_timeout_;
  while (idle_.empty() && open_ >= max_connections_) {
    // The state is checked again after a time-out, since a connection may have come free just at
    // the deadline.
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= max_connections_) {
      return fail(ErrorCode::storage, "Timed out waiting for a free connection to " + path_);
    }
  }
  if (!idle_.empty()) {
    std::unique_ptr<Connection> conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(shared_from_this(), std::move(conn));
  }
  // The slot is taken before unlocking, so other threads cannot exceed the limit while this one
  // opens its connection without blocking them.
  ++open_;
  lock.unlock();
  auto opened = Connection::open(path_, busy_timeout_);
  if (!opened) {
    // A failed open gives its slot back and wakes a waiter, who may then try.
    lock.lock();
    --open_;
    freed_.notify_one();
    return std::unexpected(opened.error());
  }
  return Lease(shared_from_this(), std::move(*opened));
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // A connection left inside a transaction (an operation that failed half-way)
  // is rolled back before anyone else gets it, or closed when even that fails.
  if (conn->in_transaction()) {
    (void)conn->exec("ROLLBACK");
    if (conn->in_transaction()) conn.reset();
  }
  if (conn) conn->trim_statements();
  std::lock_guard lock(mutex_);
  if (conn)
    idle_.push_back(std::move(conn));
  else
    --open_;
  freed_.notify_one();
}

}  // namespace olv::docstore::detail
