// A `Dashboard` whose every operation answers status 12 (Unimplemented)
// with a message naming the operation: a base for test servers that
// override only the operations they exercise.
#pragma once

#include <string>

#include "olv_dashboard/proto/service/dashboard.h"

namespace olv_dashboard {

// Unimplemented, "operation <Name> is not implemented".
Status unimplemented_operation(std::string_view name);

class UnimplementedDashboard : public Dashboard {
 public:
#define OLV_DASHBOARD_UNIMPLEMENTED(k, Name, method_name, RequestType, ReplyType) \
  CallResult<ReplyType> method_name(Request<RequestType>) const override {     \
    return std::unexpected(unimplemented_operation(#Name));                     \
  }
  OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_UNIMPLEMENTED)
#undef OLV_DASHBOARD_UNIMPLEMENTED
};

}  // namespace olv_dashboard
