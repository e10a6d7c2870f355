// LinkTool: a tool is made available to a group and, when it is new to the
// workspace, listed by the workspace too.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kLinkTool{"tool", "tools", &objects::Workspace::tools, &objects::Group::tools,
                                    "Update group error: ", "", "", "Tool belongs to another workspace",
                                    "Group managers can only link tools that already belong to the workspace"};
}

StatusOr<pb::StandardReply> link_tool(const RecordId& caller, const pb::LinkToolObj& request) {
  return resources::link_or_adopt(kLinkTool, caller, request.workspace_id, request.group_id, request.tool_id, false);
}

}  // namespace olv::dashboard_server::routes
