// One budget for the bytes a server holds on behalf of its peers, over all
// its connections: requests not finished yet (being read, queued for a
// worker or running) and replies not sent yet. Sessions consult it before
// they take more: above three quarters of the limit only one stream in the
// whole server reads on (so that one call of the largest size still gets
// through), at the limit new streams are refused, and a little above it no
// stream takes more bytes at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace olv_dashboard::transport {

class ConnectionPort;

class MemoryBudget {
 public:
  // `drained` runs, on whichever thread released the bytes, each time the
  // use falls back under a 128th of the limit after it had passed a
  // sixteenth, and when a call that made a reply of a sixteenth or more
  // has ended: the moments to give freed memory back to the system.
  explicit MemoryBudget(std::size_t limit, std::function<void()> drained = {});
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_.load(std::memory_order_relaxed); }
  // Request bytes are let in beyond this only for the overdraft's holder.
  std::size_t flow_limit() const { return limit_ - limit_ / 4; }
  // Past this nothing is taken but by the overdraft's holder.
  std::size_t hard_limit() const { return limit_ + limit_ / 8; }
  bool crowded() const { return used() >= flow_limit(); }

  void add(std::size_t bytes);
  void remove(std::size_t bytes);
  // A call has ended that made a reply of `bytes` (the making of which took
  // memory the budget does not see).
  void reply_made(std::size_t bytes);

  // The one stream allowed to read on above the flow limit: true when
  // `owner` holds it or has just taken it.
  bool take_overdraft(const void* owner);
  bool holds_overdraft(const void* owner) const;
  // No-op unless `owner` holds it.
  void give_back_overdraft(const void* owner);

  // The connection is told, on its own loop, once room may have come back
  // (the use fell under the flow limit, or the overdraft came free).
  void wait_for_room(std::weak_ptr<ConnectionPort> port);

 private:
  void wake_waiters();

  const std::size_t limit_;
  std::function<void()> drained_;
  std::atomic<std::size_t> used_{0};
  std::atomic<bool> heavy_{false};
  std::atomic<bool> has_waiters_{false};
  std::atomic<const void*> overdraft_{nullptr};
  std::mutex mutex_;
  std::vector<std::weak_ptr<ConnectionPort>> waiters_;
};

// Bytes charged to a budget on behalf of one holder and given back, all at
// once, when it ends. A charge without a budget counts nothing.
class MemoryCharge {
 public:
  explicit MemoryCharge(std::shared_ptr<MemoryBudget> budget = nullptr) : budget_(std::move(budget)) {}
  ~MemoryCharge() { clear(); }
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  void add(std::size_t bytes);
  void remove(std::size_t bytes);
  void clear();
  const std::shared_ptr<MemoryBudget>& budget() const { return budget_; }
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::atomic<std::size_t> bytes_{0};
};

}  // namespace olv_dashboard::transport
