/*
 * Decides whether a message of a given encoded length may be framed. The configured limit is
 * tested first, so a length breaking both rules reports OutOfRange.
 */
#include "olv_dashboard/proto/reply_body.h"

#include <string>

namespace olv_dashboard {

std::optional<Status> frame_length_error(std::size_t n, std::optional<std::size_t> limit) {
  if (limit && n > *limit) {
    return Status{StatusCode::OutOfRange,
                  "Error, encoded message length too large: found " + std::to_string(n) +
                      " bytes, the limit is: " + std::to_string(*limit) + " bytes",
                  {},
                  {}};
  }
  // 4294967295 is the largest length four bytes can hold.
  if (n > 0xFFFFFFFFULL) {
    return Status{StatusCode::ResourceExhausted,
                  "Cannot return body with more than 4GB of data but got " + std::to_string(n) + " bytes",
                  {},
                  {}};
  }
  return std::nullopt;
}

}  // namespace olv_dashboard
