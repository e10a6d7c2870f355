// A gRPC status as dashboard calls carry it: the failure of a call, or the
// status 0 that ends a successful reply.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "olv_dashboard/proto/codec_errors.h"

namespace olv_dashboard {

enum class StatusCode : std::uint8_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

struct Status {
  StatusCode code = StatusCode::Ok;
  std::string message;
  std::string details;  // binary
  std::vector<std::pair<std::string, std::string>> metadata;

  friend bool operator==(const Status&, const Status&) = default;
};

// A message that cannot be read fails the call with Internal and the
// error's whole text.
inline Status to_status(const DecodeError& error) {
  return Status{StatusCode::Internal, error.text(), {}, {}};
}

}  // namespace olv_dashboard
