/*
 * Scans the token up to the first refused byte and reports that byte in hex.
 */
#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"

#include <cstdint>
#include <cstdio>

namespace olv_dashboard {

std::optional<Status> token_refusal(std::string_view token) {
  for (char c : token) {
    // Where char is signed, bytes from 128 up would be negative without this cast and fall under
    // the 0x20 test.
    const auto b = static_cast<std::uint8_t>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      return Status{StatusCode::Unauthenticated,
                    std::string("the access token cannot be sent as request metadata: it holds the control byte ") +
                        hex,
                    {},
                    {}};
    }
  }
  return std::nullopt;
}

}  // namespace olv_dashboard
