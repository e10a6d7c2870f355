// AddAgent: an agent of a workspace, whose tools must all be the workspace's.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
// Adding an agent is the shared resources::add given two callbacks: prepare checks the agent's
// tools against the workspace it is handed and yields the record to store, while link adds
// nothing.
constexpr resources::AddKind kAddAgent{"agent", "agents", "manage_agents", "Update workspace error: ", true};
}

StatusOr<pb::ObjectAddedReply> add_agent(const RecordId& caller, const pb::AddAgentObj& request) {
  if (!request.agent) return utils::fail(utils::StatusCode::NotFound, "Agent Object not found");
  // Stands after the presence check because it dereferences the optional field.
  objects::Agent agent = resources::agent_from_object(*request.agent);
  auto prepare = [&](const database::Store&, const objects::Workspace& workspace) -> StatusOr<objects::Agent> {
    if (auto r = resources::tools_in_workspace(workspace, agent.tools); !r) return std::unexpected(r.error());
    // The captured agent is copied, not moved, so it keeps its value should prepare run again.
    return agent;
  };
  auto link = [](const database::Store&, const RecordId&) -> StatusOr<void> { return {}; };
  return resources::add<objects::Agent>(kAddAgent, caller, request.workspace_id, prepare, link);
}

}  // namespace olv::dashboard_server::routes
