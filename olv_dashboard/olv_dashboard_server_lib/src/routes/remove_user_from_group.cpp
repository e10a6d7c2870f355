// RemoveUserFromGroup: every copy of the user leaves the group's members, and
// the user's group permission entries go with the membership.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// The rights check and the edit are two callbacks given to rewrite_record, which is told which
// group to change and which texts to answer with. Caller and target are not compared, so somebody
// holding the right can also take themselves out.
StatusOr<pb::StandardReply> remove_user_from_group(const RecordId& caller, const pb::RemoveUserFromGroupObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId group_id = utils::record_id("group", request.group_id);
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    // Loaded only for its error: a workspace that cannot be loaded is reported before any
    // permission is looked at.
    if (auto workspace = load_workspace(tx, request.workspace_id); !workspace) return std::unexpected(workspace.error());
    // Either right is enough: "invite_users" on the group or "manage_group_members" on the
    // workspace.
    auto group = permissions::require_group_permission_or_workspace_permission(
        tx, utils::record_id("workspace", request.workspace_id), caller, group_id, "invite_users",
        "manage_group_members");
    if (!group) return std::unexpected(group.error());
    return {};
  };
  // Built from the request without reading the user's record, so an entry whose user no longer
  // exists can still be cleared.
  const RecordId target = utils::record_id("user", request.user_id);
  auto done = rewrite_record<objects::Group>(
      **db, "remove user from group", group_id, "Failed to update group: ", "Group does not exist", allowed,
      [&](objects::Group& current) -> StatusOr<bool> {
        erase_every(current.members, target);
        std::erase_if(current.member_permissions, [&](const auto& entry) { return entry.user_id == target; });
        // True even if nothing was erased, so removing somebody who is not a member gets the same
        // success reply.
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
