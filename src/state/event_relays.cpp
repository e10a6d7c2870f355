/*
 * Each relay publishes its position under its own lock, and `catch_up` waits on the live relays in
 * turn, with one deadline shared by all.
 */
#include "src/state/event_relays.h"

namespace olv::state {

void EventRelays::Progress::passed(std::uint64_t position, bool ended) {
  {
    std::lock_guard lock(mutex_);
    position_ = position;
    // Once set, the end stays set, and it releases waiters whatever their target.
    ended_ = ended_ || ended;
  }
  changed_.notify_all();
}

bool EventRelays::Progress::wait_until_passed(std::uint64_t target, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_ || position_ >= target; });
}

void EventRelays::add(std::weak_ptr<Progress> relay) {
  std::lock_guard lock(mutex_);
  std::erase_if(relays_, [](const std::weak_ptr<Progress>& r) { return r.expired(); });
  relays_.push_back(std::move(relay));
}

void EventRelays::catch_up(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Strong references are collected first, so no wait happens under `mutex_` and `add` is not held
  // up.
  std::vector<std::shared_ptr<Progress>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : relays_) {
      if (auto relay = r.lock()) live.push_back(std::move(relay));
    }
  }
  for (const auto& relay : live) {
    if (!relay->wait_until_passed(relay->sent(), deadline)) return;
  }
}

}  // namespace olv::state
