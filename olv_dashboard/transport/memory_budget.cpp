/*
 * Counts held bytes in atomics, so charging and releasing take no lock; the mutex guards the
 * waiter list. MemoryCharge keeps one holder's share and passes each change on to the shared
 * budget. A release below the flow limit, or a returned overdraft, empties the waiter list and
 * posts room_came_back() to the connections still alive. A connection is told once per
 * registration and has to register again to hear more.
 */
#include "olv_dashboard/transport/memory_budget.h"

#include <algorithm>
#include <utility>

#include "olv_dashboard/transport/server_session.h"

namespace olv_dashboard::transport {

// The floor of 64 KiB keeps the fractions below nonzero: a 128th of it is still 512 bytes.
MemoryBudget::MemoryBudget(std::size_t limit, std::function<void()> drained)
    : limit_(std::max<std::size_t>(limit, 64 << 10)), drained_(std::move(drained)) {}

void MemoryBudget::add(std::size_t bytes) {
  if (bytes == 0) return;
  const std::size_t now = used_.fetch_add(bytes) + bytes;
  // With a limit of 64 MiB the flag goes up at 4 MiB and comes down under 512 KiB, so small swings
  // around one mark do not run drained_ repeatedly.
  if (now >= limit_ / 16 && !heavy_.load(std::memory_order_relaxed)) heavy_.store(true);
}

void MemoryBudget::remove(std::size_t bytes) {
  if (bytes == 0) return;
  const std::size_t before = used_.fetch_sub(bytes);
  const std::size_t now = before - bytes;
  if (has_waiters_.load() && now < flow_limit()) wake_waiters();
  // When several threads release at once, the exchange lets just one of them see true and run
  // drained_.
  if (now < limit_ / 128 && heavy_.load(std::memory_order_relaxed) && heavy_.exchange(false) && drained_) drained_();
}

void MemoryBudget::reply_made(std::size_t bytes) {
  if (bytes >= limit_ / 16 && drained_) drained_();
}

bool MemoryBudget::take_overdraft(const void* owner) {
  const void* expected = nullptr;
  // A failed exchange writes the present holder into `expected`, which is how a repeated take by
  // the same owner succeeds.
  return overdraft_.compare_exchange_strong(expected, owner) || expected == owner;
}

bool MemoryBudget::holds_overdraft(const void* owner) const { return overdraft_.load() == owner; }

void MemoryBudget::give_back_overdraft(const void* owner) {
  const void* expected = owner;
  if (overdraft_.compare_exchange_strong(expected, nullptr) && has_waiters_.load()) wake_waiters();
}

void MemoryBudget::wait_for_room(std::weak_ptr<ConnectionPort> port) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& waiting : waiters_) {
      // Neither ordered before the other means the same control block; this works for expired
      // pointers too, without locking them.
      if (!waiting.owner_before(port) && !port.owner_before(waiting)) return;
    }
    waiters_.push_back(std::move(port));
    has_waiters_.store(true);
  }
  // Room may have come back between the caller's look and now.
  if (!crowded() || overdraft_.load() == nullptr) wake_waiters();
}

void MemoryBudget::wake_waiters() {
  std::vector<std::weak_ptr<ConnectionPort>> waiting;
  {
    std::lock_guard lock(mutex_);
    // The list is moved out so that posting happens without the mutex held.
    waiting.swap(waiters_);
    has_waiters_.store(false);
  }
  for (auto& weak : waiting) {
    if (auto port = weak.lock()) port->post_to_loop([](ServerSession& session) { session.room_came_back(); });
  }
}

void MemoryCharge::add(std::size_t bytes) {
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  if (budget_) budget_->add(bytes);
}

void MemoryCharge::remove(std::size_t bytes) {
  bytes_.fetch_sub(bytes, std::memory_order_relaxed);
  if (budget_) budget_->remove(bytes);
}

void MemoryCharge::clear() {
  const std::size_t held = bytes_.exchange(0, std::memory_order_relaxed);
  if (budget_) budget_->remove(held);
}

}  // namespace olv_dashboard::transport
