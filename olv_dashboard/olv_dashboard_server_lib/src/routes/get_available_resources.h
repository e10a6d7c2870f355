#pragma once

// The conversions and tests of the resource snapshot (GetAvailableResources):
// stored records as protocol messages, which invitations are the caller's own,
// who receives the public workspace, and the built-in public model.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/query_rows.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;

pb::Role role_to_proto(const objects::Role& role);
pb::GroupMemberPermissions group_member_permissions_to_proto(const objects::GroupMemberPermissions& entry);
pb::Group group_to_proto(const objects::Group& group);
pb::Member member_to_proto(const objects::MemberRow& user);
// Internal when the stored download entry is not a valid entry.
utils::StatusOr<pb::ModelObject> model_to_proto(const objects::Model& model);
pb::AgentObject agent_to_proto(const objects::Agent& agent);
pb::ToolObject tool_to_proto(const objects::Tool& tool);
pb::ExtensionObject extension_to_proto(const objects::Extension& extension);
pb::ServerObject server_to_proto(const objects::Server& server);
pb::PendingInvite pending_invite_to_proto(const objects::PendingInvite& invite, bool is_mine);

// The invitation names the user, or its address (trimmed, A-Z lower-cased)
// is `caller_email` (already normalised).
bool pending_invite_matches_user(const objects::PendingInvite& invite, const objects::User& user,
                                 std::string_view caller_email);
// Activated, and the normalised address ends with "@" + domain; never without
// a domain.
bool user_can_access_public_workspace(const objects::User& user, const std::optional<std::string>& domain);

// The built-in public models under their map keys ("public_model_base_0"),
// downloaded from the base URL; none without a base URL, or when it is not an
// absolute URL.
std::vector<std::pair<std::string, pb::ModelObject>> public_models(const std::optional<std::string>& base_url);

}  // namespace olv::dashboard_server::routes
