#pragma once

// One current value with change notification. Readers copy the value at any
// time; subscribers get every later change through a broadcast receiver.
//
//   auto status = MonitoredState<LoadingStatus>::create(LoadingStatus::unloaded());
//   auto rx = status->subscribe();
//   status->set(LoadingStatus::loaded());   // rx.recv() yields it
//
// T must be copyable, equality-comparable and formattable with fmt (the debug
// log line of each change).

#include <cstddef>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/rw_lock.h"

namespace olv::utils {

template <class T>
class MonitoredState {
 public:
  // Values a subscriber may fall behind by before it loses the oldest.
  static constexpr std::size_t capacity = 16;

  using Receiver = runtime::broadcast::Receiver<T>;

  // The holder is shared by handle, never copied.
  static std::shared_ptr<MonitoredState> create(T initial) {
    return std::shared_ptr<MonitoredState>(new MonitoredState(std::move(initial)));
  }

  MonitoredState(const MonitoredState&) = delete;
  MonitoredState& operator=(const MonitoredState&) = delete;

  T get() const { return *value_->read(); }

  // Does nothing when `value` equals the current value. Otherwise stores it
  // and sends it, both under the write lock, so receivers see values in the
  // order in which they became current.
  void set(T value) {
    auto current = value_->write();
    if (*current == value) return;
    log::debug("utils::monitored_state", "New state: {}", value);
    *current = value;
    // The kept receiver means a send always has somewhere to go.
    (void)sender_.send(std::move(value));
  }

  // A receiver of every value set after this call (not the current one). Once
  // the holder is gone it yields what was queued for it, then `closed`.
  Receiver subscribe() const { return sender_.subscribe(); }

 private:
  explicit MonitoredState(T initial)
      : value_(std::make_shared<runtime::RwLock<T>>(std::move(initial))) {
    auto [sender, receiver] = runtime::broadcast::channel<T>(capacity);
    sender_ = std::move(sender);
    kept_ = std::move(receiver);
  }

  std::shared_ptr<runtime::RwLock<T>> value_;
  runtime::broadcast::Sender<T> sender_;
  Receiver kept_;  // never read; keeps the channel open while the holder lives
};

}  // namespace olv::utils
