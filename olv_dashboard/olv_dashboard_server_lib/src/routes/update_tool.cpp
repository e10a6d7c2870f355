// UpdateTool: new texts; the creation time is kept.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::UpdateKind kUpdateTool{"tool", "manage_tools", &objects::Workspace::tools, "Tool id {} not found",
                                      "Tool id {} not found"};
}

StatusOr<pb::StandardReply> update_tool(const RecordId& caller, const pb::UpdateToolObj& request) {
  if (!request.tool) return utils::fail(utils::StatusCode::NotFound, "Tool Object not found");
  auto check = [](const objects::Workspace&) -> StatusOr<void> { return {}; };
  // Edits the tool it receives instead of building a new one, so fields not named here are
  // retained. The four assignments are unconditional: an empty description in the request replaces
  // the old text.
  auto build = [&](objects::Tool tool) -> StatusOr<objects::Tool> {
    tool.name = request.tool->name;
    tool.description = request.tool->description;
    tool.tool_type = request.tool->tool_type;
    // Taken over as text; this function does not parse it, so build has no error path of its own.
    tool.config_json = request.tool->config_json;
    // The time comes from the server's clock, not from the request.
    tool.timestamp_updated = utils::get_unix_time();
    return tool;
  };
  return resources::update<objects::Tool>(kUpdateTool, caller, request.workspace_id, request.tool_id, check, build);
}

}  // namespace olv::dashboard_server::routes
