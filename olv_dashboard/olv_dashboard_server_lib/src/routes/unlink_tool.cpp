// UnlinkTool: the tool id leaves a group, unchecked; the workspace keeps it.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kUnlinkTool{"tool", "tools", &objects::Workspace::tools, &objects::Group::tools,
                                    "Update group error: ", "", "", "", ""};
}

StatusOr<pb::StandardReply> unlink_tool(const RecordId& caller, const pb::UnlinkToolObj& request) {
  const auto tool = [&](const database::Store&, const resources::Opened&) -> StatusOr<RecordId> {
    return utils::record_id("tool", request.tool_id);
  };
  return resources::unlink_from_group(kUnlinkTool, caller, request.workspace_id, request.group_id, tool);
}

}  // namespace olv::dashboard_server::routes
