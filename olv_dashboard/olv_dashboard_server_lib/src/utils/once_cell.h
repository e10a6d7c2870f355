#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace olv::dashboard_server::utils {

// A process-wide slot that takes one value and keeps it for good. Readers need
// no lock once the value is published; a second set() hands its value back.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value back when the cell was already set.
  std::expected<void, T> set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return std::unexpected(std::move(value));
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return {};
  }

  // Null while empty.
  const T* get() const {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace olv::dashboard_server::utils
