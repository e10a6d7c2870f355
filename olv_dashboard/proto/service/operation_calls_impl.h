// Shared by the two translation units that instantiate the operation calls.
#pragma once

#include <utility>

#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/operation_calls.h"

namespace olv_dashboard::detail {

// K selects the adapter at compile time, yet every instance has the StartCall signature, so
// starters of different message types fit in one array.
template <std::size_t K>
std::shared_ptr<transport::StreamHandler> start_call(const DashboardServer& server, transport::RequestHead head,
                                                     std::shared_ptr<transport::Responder> responder) {
  return transport::start_unary_call(Adapter<K>{server.implementation()}, server.limits(), std::move(head),
                                     std::move(responder), server.pool(), server.runs_inline(K));
}

// Entry i starts operation First + i: with First at 53, the entries 0, 1 and 2 start operations
// 53, 54 and 55.
template <std::size_t First, std::size_t... I>
constexpr std::array<StartCall, sizeof...(I)> starters(std::index_sequence<I...>) {
  return {&start_call<First + I>...};
}

}  // namespace olv_dashboard::detail
