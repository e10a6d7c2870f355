// Errors of the dashboard message codec.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olv_dashboard {

// A message could not be read. `context` holds (message, field) pairs, the
// innermost first, appended while the error travels outward.
struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> context;

  // "failed to decode Protobuf message: Msg.field: ...: description"
  std::string text() const;
};

// The destination cannot take the encoded message.
struct EncodeError {
  std::size_t required = 0;
  std::size_t remaining = 0;
};

}  // namespace olv_dashboard
