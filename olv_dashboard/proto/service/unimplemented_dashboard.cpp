/*
 * Builds the Unimplemented status, copying the name into an owned message that outlives the view.
 */
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"

namespace olv_dashboard {

Status unimplemented_operation(std::string_view name) {
  return Status{StatusCode::Unimplemented, "operation " + std::string(name) + " is not implemented", {}, {}};
}

}  // namespace olv_dashboard
