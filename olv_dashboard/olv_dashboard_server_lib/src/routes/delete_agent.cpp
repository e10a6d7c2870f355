// DeleteAgent: the agent record goes, then its place in the groups and the workspace.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::DeleteKind kDeleteAgent{"agent", "agents", &objects::Workspace::agents, "manage_agents", "Agent record is missing id", true};
}

StatusOr<pb::StandardReply> delete_agent(const RecordId& caller, const pb::DeleteAgentObj& request) {
  return resources::delete_looked_up<objects::Agent>(kDeleteAgent, caller, request.workspace_id, request.agent_id);
}

}  // namespace olv::dashboard_server::routes
