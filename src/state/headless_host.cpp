#include "src/state/headless_host.h"

#include <utility>

namespace olv::state {

void HeadlessHost::emit(std::string_view event, json::Ordered payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload), {}});
}

void HeadlessHost::emit_to(std::string_view window, std::string_view event, json::Ordered payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload), std::string(window)});
}

std::vector<Event> HeadlessHost::take_events() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

}  // namespace olv::state
