// UnlinkAgent: an agent the workspace lists leaves a group.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::LinkKind kUnlinkAgent{"agent", "agents", &objects::Workspace::agents, &objects::Group::agents,
                                     "Failed to update group: ", "Agent {} not found in workspace",
                                     "Agent is not part of your workspace", "", ""};
}

StatusOr<pb::StandardReply> unlink_agent(const RecordId& caller, const pb::UnlinkAgentObj& request) {
  const auto agent = [&](const database::Store& tx, const resources::Opened& opened) {
    return resources::listed_resource<objects::Agent>(kUnlinkAgent, tx, opened, request.agent_id);
  };
  return resources::unlink_from_group(kUnlinkAgent, caller, request.workspace_id, request.group_id, agent);
}

}  // namespace olv::dashboard_server::routes
