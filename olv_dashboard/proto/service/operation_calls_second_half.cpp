/*
 * Instantiates the starters of the operations from kFirstHalfCount on.
 */
#include "olv_dashboard/proto/service/operation_calls_impl.h"

namespace olv_dashboard {

const std::array<StartCall, kSecondHalfCount> kSecondHalfCalls =
    detail::starters<kFirstHalfCount>(std::make_index_sequence<kSecondHalfCount>());

}  // namespace olv_dashboard
