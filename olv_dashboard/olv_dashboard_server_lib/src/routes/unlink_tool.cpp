// UnlinkTool: the tool id leaves a group, unchecked; the workspace keeps it.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kUnlinkTool{"tool", "tools", &objects::Workspace::tools, &objects::Group::tools,
                                    "Update group error: ", "", "", "", ""};
}

StatusOr<pb::StandardReply> unlink_tool(const RecordId& caller, const pb::UnlinkToolObj& request) {
  auto opened = resources::open_link(caller, request.workspace_id, request.group_id, false);
  if (!opened) return std::unexpected(opened.error());
  return resources::unlink_from_group(kUnlinkTool, *opened, utils::record_id("tool", request.tool_id));
}

}  // namespace olv::dashboard_server::routes
