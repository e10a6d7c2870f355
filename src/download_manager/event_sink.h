#pragma once

// Where the download engine sends its events ("download_state_changed",
// "onDownloadProgress"): the application's windows, or a recorder in tests.

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/node.h"

namespace olv::download_manager {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // An error text when the event could not be delivered.
  virtual std::expected<void, std::string> emit(std::string_view event, const json::Ordered& payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, const json::Ordered&) override { return {}; }
};

}  // namespace olv::download_manager
