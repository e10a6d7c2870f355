#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace olv::http {

// A shared cancel switch: copies see the same state, so one thread can cancel a
// transfer running on another.
class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { state_->store(true, std::memory_order_release); }
  bool cancelled() const { return state_->load(std::memory_order_acquire); }

  // The check a Request polls while its transfer runs.
  std::function<bool()> check() const {
    return [state = state_] { return state->load(std::memory_order_acquire); };
  }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace olv::http
