#pragma once

#include <memory>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"

namespace olv::dashboard_server::utils {

// The installed database handle, or Internal with the start-up fault's text.
inline StatusOr<std::shared_ptr<const database::Database>> db_handle() {
  auto handle = database::database();
  if (!handle) return fail(StatusCode::Internal, handle.error().message);
  return *handle;
}

}  // namespace olv::dashboard_server::utils
