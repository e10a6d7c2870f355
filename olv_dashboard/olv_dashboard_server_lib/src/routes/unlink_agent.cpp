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
  auto opened = resources::open_link(caller, request.workspace_id, request.group_id, false);
  if (!opened) return std::unexpected(opened.error());
  auto agent = resources::listed_resource<objects::Agent>(kUnlinkAgent, *opened, request.agent_id);
  if (!agent) return std::unexpected(agent.error());
  return resources::unlink_from_group(kUnlinkAgent, *opened, *agent);
}

}  // namespace olv::dashboard_server::routes
