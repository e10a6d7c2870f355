// DeleteServer: the server leaves the workspace, then its record goes.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::DeleteKind kDeleteServer{"server", "servers", &objects::Workspace::servers, "manage_servers", "", false};
}

StatusOr<pb::StandardReply> delete_server(const RecordId& caller, const pb::DeleteServerObj& request) {
  return resources::delete_listed(kDeleteServer, caller, request.workspace_id, request.server_id);
}

}  // namespace olv::dashboard_server::routes
