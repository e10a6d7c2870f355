// UpdateAgent: new texts, creativity and tools; the creation time is kept.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::UpdateKind kUpdateAgent{"agent", "manage_agents", &objects::Workspace::agents, "Agent id {} not found",
                                       "Agent id {} not found"};
}

StatusOr<pb::StandardReply> update_agent(const RecordId& caller, const pb::UpdateAgentObj& request) {
  // The agent is optional in the request, so this test has to come before the dereferences below,
  // in the tool_ids call and in build.
  if (!request.agent) return utils::fail(utils::StatusCode::NotFound, "Agent Object not found");
  // Taken once and shared: check tests this very list against the workspace and build stores it,
  // so the list that is saved is the list that was tested.
  const auto tools = resources::tool_ids(request.agent->tools);
  auto check = [&](const objects::Workspace& workspace) { return resources::tools_in_workspace(workspace, tools); };
  // Works on the agent handed in and overwrites single fields; whatever is not assigned here stays
  // as it was. A new editable field therefore needs its own line.
  auto build = [&](objects::Agent agent) -> StatusOr<objects::Agent> {
    agent.name = request.agent->name;
    agent.description = request.agent->description;
    agent.instructions = request.agent->instructions;
    agent.creativity = request.agent->creativity;
    agent.tools = tools;
    agent.timestamp_updated = utils::get_unix_time();
    return agent;
  };
  return resources::update<objects::Agent>(kUpdateAgent, caller, request.workspace_id, request.agent_id, check, build);
}

}  // namespace olv::dashboard_server::routes
