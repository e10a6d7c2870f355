// DeleteTool: the tool leaves the workspace and its groups (agents keep naming it), then its record goes.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::DeleteKind kDeleteTool{"tool", "tools", &objects::Workspace::tools, "manage_tools", "", true};
}

StatusOr<pb::StandardReply> delete_tool(const RecordId& caller, const pb::DeleteToolObj& request) {
  return resources::delete_listed(kDeleteTool, caller, request.workspace_id, request.tool_id);
}

}  // namespace olv::dashboard_server::routes
