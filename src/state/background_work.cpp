/*
 * Keeps one mutex-guarded count, shared by the owner and its tickets, which rises with each new
 * ticket, falls when one is destroyed and wakes waiters at zero.
 */
#include "src/state/background_work.h"

#include <condition_variable>
#include <mutex>

namespace olv::state {

struct BackgroundWork::Ticket::Counts {
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  std::size_t running = 0;
};

BackgroundWork::Ticket::Ticket(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {
  std::lock_guard lock(counts_->mutex);
  ++counts_->running;
}

BackgroundWork::Ticket::~Ticket() {
  // A moved-from ticket has no counts, so one piece of work is not subtracted twice.
  if (!counts_) return;
  std::lock_guard lock(counts_->mutex);
  if (--counts_->running == 0) counts_->ended.notify_all();
}

BackgroundWork::BackgroundWork() : counts_(std::make_shared<Ticket::Counts>()) {}

BackgroundWork::Ticket BackgroundWork::begin() { return Ticket(counts_); }

bool BackgroundWork::wait_until_idle(runtime::Deadline deadline) const {
  std::unique_lock lock(counts_->mutex);
  const auto idle = [this] { return counts_->running == 0; };
  // Without a deadline the wait can end only when idle, hence the plain true.
  if (!deadline) {
    counts_->ended.wait(lock, idle);
    return true;
  }
  return counts_->ended.wait_until(lock, *deadline, idle);
}

std::size_t BackgroundWork::running() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->running;
}

}  // namespace olv::state
