#pragma once

#include <expected>
#include <string>

#include "olv_dashboard/proto/status.h"

namespace olv::dashboard_server::utils {

using olv_dashboard::Status;
using olv_dashboard::StatusCode;

template <class T>
using StatusOr = std::expected<T, Status>;

// A failed call: the status code and its message, without details.
inline std::unexpected<Status> fail(StatusCode code, std::string message) {
  return std::unexpected(Status{code, std::move(message), {}, {}});
}

}  // namespace olv::dashboard_server::utils
