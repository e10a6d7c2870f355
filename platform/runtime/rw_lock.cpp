/*
 * Hands the lock from holder to waiter under one internal mutex. An acquire that cannot go ahead
 * queues a Waiter from its own stack, and whoever releases or gives up updates readers_ and
 * writer_ for the next waiters before waking them. A woken waiter therefore already holds the lock
 * and has nothing to retry.
 */
#include "platform/runtime/rw_lock.h"

#include <algorithm>

#include "platform/runtime/detail/cancellable_wait.h"

namespace olv::runtime {

struct FairSharedMutex::Waiter {
  explicit Waiter(bool excl) : exclusive(excl) {}
  bool exclusive;
  bool granted = false;
  std::condition_variable wake;
};

bool FairSharedMutex::try_acquire_locked(bool exclusive) {
  if (!queue_.empty() || writer_) return false;
  if (exclusive) {
    if (readers_ > 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

bool FairSharedMutex::acquire(bool exclusive, const CancellationToken& token) {
  {
    std::lock_guard lock(mutex_);
    if (try_acquire_locked(exclusive)) return true;
  }
  Waiter self(exclusive);
  detail::CancellableWait waiter(mutex_, self.wake, token);
  std::unique_lock lock(mutex_);
  // The mutex was let go after the first try, so a release may have come in between. Queueing
  // without a second try could leave this waiter asleep on a free lock.
  if (try_acquire_locked(exclusive)) return true;
  queue_.push_back(&self);
  if (waiter.wait(lock, std::nullopt, [&] { return self.granted; }) == detail::WaitOutcome::ready) {
    return true;
  }
  queue_.erase(std::find(queue_.begin(), queue_.end(), &self));
  // A cancelled writer at the head may have been all that held readers back.
  grant_waiters_locked();
  return false;
}

bool FairSharedMutex::try_lock() {
  std::lock_guard lock(mutex_);
  return try_acquire_locked(true);
}

bool FairSharedMutex::try_lock_shared() {
  std::lock_guard lock(mutex_);
  return try_acquire_locked(false);
}

void FairSharedMutex::unlock() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  grant_waiters_locked();
}

void FairSharedMutex::unlock_shared() {
  std::lock_guard lock(mutex_);
  --readers_;
  grant_waiters_locked();
}

std::size_t FairSharedMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Stops at the first waiter that conflicts. With the lock free and R, R, W queued, readers_
// becomes 2 and W stays at the head.
void FairSharedMutex::grant_waiters_locked() {
  while (!queue_.empty()) {
    Waiter* next = queue_.front();
    if (writer_ || (next->exclusive && readers_ > 0)) return;
    if (next->exclusive) {
      writer_ = true;
    } else {
      ++readers_;
    }
    queue_.pop_front();
    next->granted = true;
    // Under the lock: once it sees `granted` the waiter returns and its
    // condition variable is gone.
    next->wake.notify_one();
  }
}

}  // namespace olv::runtime
