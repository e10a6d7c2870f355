#include "olv_dashboard/proto/codec_errors.h"

namespace olv_dashboard {

std::string DecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : context) {
    out.append(message);
    out += '.';
    out.append(field);
    out += ": ";
  }
  out += description;
  return out;
}

}  // namespace olv_dashboard
