// AddTool: a tool of a workspace.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
// Adding a tool hands resources::add a prepare callback that only converts the request's object,
// and a link callback that does nothing.
constexpr resources::AddKind kAddTool{"tool", "tools", "manage_tools", "Update workspace error: "};
}

StatusOr<pb::ObjectAddedReply> add_tool(const RecordId& caller, const pb::AddToolObj& request) {
  // Checked first because prepare dereferences the field.
  if (!request.tool) return utils::fail(utils::StatusCode::NotFound, "Tool Object not found");
  auto prepare = [&](const database::Store&, const objects::Workspace&) -> StatusOr<objects::Tool> {
    return resources::tool_from_object(*request.tool);
  };
  // Succeeds without touching the store: the request's tool is tied to no further record here,
  // unlike a model, which is linked to groups.
  auto link = [](const database::Store&, const RecordId&) -> StatusOr<void> { return {}; };
  return resources::add<objects::Tool>(kAddTool, caller, request.workspace_id, prepare, link);
}

}  // namespace olv::dashboard_server::routes
