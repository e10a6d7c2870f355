// LinkAgent: an agent the workspace lists is made available to a group.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"

namespace olv::dashboard_server::routes {

namespace {
// Describes the agent case to the shared link helpers: its names, the lists on workspace and group
// as member pointers, and the error texts. Both pointers must name the lists of the same kind of
// resource.
constexpr resources::LinkKind kLinkAgent{"agent", "agents", &objects::Workspace::agents, &objects::Group::agents,
                                     "Failed to update group: ", "Agent {} not found in workspace",
                                     "Agent is not part of your workspace", "", ""};
}

StatusOr<pb::StandardReply> link_agent(const RecordId& caller, const pb::LinkAgentObj& request) {
  // Looks the agent up with the store and opened records that link_to_group supplies, not with a
  // handle of its own.
  const auto agent = [&](const database::Store& tx, const resources::Opened& opened) {
    return resources::listed_resource<objects::Agent>(kLinkAgent, tx, opened, request.agent_id);
  };
  return resources::link_to_group(kLinkAgent, caller, request.workspace_id, request.group_id, false, agent);
}

}  // namespace olv::dashboard_server::routes
