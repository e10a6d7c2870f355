// Starting the call of operation k. The calls are split over two
// translation units (operations 0 to 52 and 53 to 90) to keep each one
// quick to compile.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "olv_dashboard/proto/operations.h"
#include "olv_dashboard/transport/stream.h"

namespace olv_dashboard {

class DashboardServer;

using StartCall = std::shared_ptr<transport::StreamHandler> (*)(const DashboardServer&, transport::RequestHead,
                                                                 std::shared_ptr<transport::Responder>);

inline constexpr std::size_t kFirstHalfCount = 53;
inline constexpr std::size_t kSecondHalfCount = kOperationCount - kFirstHalfCount;
// The starters of operations 0 to 52, and of 53 to 90.
extern const std::array<StartCall, kFirstHalfCount> kFirstHalfCalls;
extern const std::array<StartCall, kSecondHalfCount> kSecondHalfCalls;

inline std::shared_ptr<transport::StreamHandler> start_operation_call(
    std::size_t k, const DashboardServer& server, transport::RequestHead head,
    std::shared_ptr<transport::Responder> responder) {
  const StartCall start = k < kFirstHalfCount ? kFirstHalfCalls[k] : kSecondHalfCalls[k - kFirstHalfCount];
  return start(server, std::move(head), std::move(responder));
}

}  // namespace olv_dashboard
