#pragma once

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/transport/metadata.h"

namespace olv::dashboard_server {

// The caller of a call: the bare login token in the metadata "authorization",
// verified with the installed key, names a user record that exists. The
// answer carries its id. Failures are the call's status (16, 3 or 13).
utils::StatusOr<objects::User> check_auth(const olv_dashboard::transport::Metadata& metadata);

}  // namespace olv::dashboard_server
