#pragma once
// FIFO-fair reader-writer lock. Waiters are served strictly in arrival order:
// a waiting writer holds back every reader that comes after it, and readers
// at the head of the queue are admitted together. Unlike std::shared_mutex,
// a hold is not tied to a thread: a guard may be released on any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/cancellation.h"
#include "platform/runtime/wait.h"

namespace olv::runtime {

// Meets the std Lockable and SharedLockable requirements, so std::unique_lock
// and std::shared_lock work with it.
class FairSharedMutex {
 public:
  FairSharedMutex() = default;
  FairSharedMutex(const FairSharedMutex&) = delete;
  FairSharedMutex& operator=(const FairSharedMutex&) = delete;

  void lock() { acquire(true, {}); }
  void lock_shared() { acquire(false, {}); }
  // False when the token was cancelled first: the waiter has left the queue
  // and holds nothing.
  bool lock(const CancellationToken& token) { return acquire(true, token); }
  bool lock_shared(const CancellationToken& token) { return acquire(false, token); }
  // Succeed only when nobody holds or waits in a conflicting way; a try never
  // jumps the queue.
  bool try_lock();
  bool try_lock_shared();
  void unlock();
  void unlock_shared();

  // Waiters in the queue (for diagnostics and tests).
  std::size_t waiting() const;

 private:
  struct Waiter;
  bool acquire(bool exclusive, const CancellationToken& token);
  bool try_acquire_locked(bool exclusive);
  void grant_waiters_locked();

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter*> queue_;
};

template <class T>
class RwLock;

// Shared access to an RwLock's value; releases on destruction.
template <class T>
class ReadGuard {
 public:
  ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  ReadGuard& operator=(ReadGuard&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  ~ReadGuard() { release(); }

  const T& operator*() const { return lock_->value_; }
  const T* operator->() const { return &lock_->value_; }

 private:
  friend class RwLock<T>;
  explicit ReadGuard(const RwLock<T>* lock) : lock_(lock) {}
  void release() {
    if (lock_) std::exchange(lock_, nullptr)->mutex_.unlock_shared();
  }
  const RwLock<T>* lock_;
};

// Exclusive access to an RwLock's value; releases on destruction.
template <class T>
class WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  WriteGuard& operator=(WriteGuard&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  ~WriteGuard() { release(); }

  T& operator*() const { return lock_->value_; }
  T* operator->() const { return &lock_->value_; }

 private:
  friend class RwLock<T>;
  explicit WriteGuard(RwLock<T>* lock) : lock_(lock) {}
  void release() {
    if (lock_) std::exchange(lock_, nullptr)->mutex_.unlock();
  }
  RwLock<T>* lock_;
};

// A value behind a FairSharedMutex. Guards must not outlive the lock.
template <class T>
class RwLock {
 public:
  template <class... Args>
  explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  ReadGuard<T> read() const {
    mutex_.lock_shared();
    return ReadGuard<T>(this);
  }
  // `cancelled` when the token fires before the lock is granted.
  std::expected<ReadGuard<T>, WaitError> read(const CancellationToken& token) const {
    if (!mutex_.lock_shared(token)) return std::unexpected(WaitError::cancelled);
    return ReadGuard<T>(this);
  }
  std::optional<ReadGuard<T>> try_read() const {
    if (!mutex_.try_lock_shared()) return std::nullopt;
    return ReadGuard<T>(this);
  }

  WriteGuard<T> write() {
    mutex_.lock();
    return WriteGuard<T>(this);
  }
  std::expected<WriteGuard<T>, WaitError> write(const CancellationToken& token) {
    if (!mutex_.lock(token)) return std::unexpected(WaitError::cancelled);
    return WriteGuard<T>(this);
  }
  std::optional<WriteGuard<T>> try_write() {
    if (!mutex_.try_lock()) return std::nullopt;
    return WriteGuard<T>(this);
  }

  // Waiters in the queue (for diagnostics and tests).
  std::size_t waiting() const { return mutex_.waiting(); }

 private:
  friend class ReadGuard<T>;
  friend class WriteGuard<T>;
  mutable FairSharedMutex mutex_;
  T value_;
};

}  // namespace olv::runtime
