// AddUserToGroup: a user joins a group once, however often they are added.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::StandardReply> add_user_to_group(const RecordId& caller, const pb::AddUserToGroupObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto workspace = load_workspace((*db)->store(), request.workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  const RecordId group_id = utils::record_id("group", request.group_id);
  auto group = permissions::require_group_permission_or_workspace_permission(
      utils::record_id("workspace", request.workspace_id), caller, group_id, "invite_users", "manage_group_members");
  if (!group) return std::unexpected(group.error());
  const RecordId target = utils::record_id("user", request.user_id);
  auto done = rewrite_record<objects::Group>(**db, "add user to group", group_id, "Failed to update group: ",
                                             "Group does not exist", [&](objects::Group& current) -> StatusOr<bool> {
                                               if (holds(current.members, target)) return false;
                                               current.members.push_back(target);
                                               return true;
                                             });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
