/*
 * Instantiates the starters of the operations below kFirstHalfCount.
 */
#include "olv_dashboard/proto/service/operation_calls_impl.h"

namespace olv_dashboard {

const std::array<StartCall, kFirstHalfCount> kFirstHalfCalls =
    detail::starters<0>(std::make_index_sequence<kFirstHalfCount>());

}  // namespace olv_dashboard
