/*
 * Stands in for the real event sink in tests by storing what is emitted and handing out copies for
 * inspection. One mutex guards the list and the failure switch, so emitting and reading may happen
 * on different threads.
 */
#pragma once

// Test event sink: keeps every event in order, as compact JSON text.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/write.h"
#include "src/download_manager/event_sink.h"

namespace olv::download_manager::testing {

class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    json::Ordered payload;
  };

  std::expected<void, std::string> emit(std::string_view event, const json::Ordered& payload) override {
    std::lock_guard lock(mutex_);
    // Stored before the failure check, so a test can also see the events whose delivery was
    // reported as failed.
    events_.push_back({std::string(event), payload});
    if (fail_) return std::unexpected(std::string("window closed"));
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Works on the copy from events(), which takes the lock itself; holding the non-recursive
    // mutex here as well would deadlock.
    for (const Event& e : events()) out.push_back(json::dump(e.payload));
    return out;
  }
  // The "status" of every event, in order.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const Event& e : events())
      if (e.payload.is_object() && e.payload.contains("status")) out.push_back(e.payload["status"].get<std::string>());
    return out;
  }
  void fail_emits(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  bool fail_ = false;
};

}  // namespace olv::download_manager::testing
