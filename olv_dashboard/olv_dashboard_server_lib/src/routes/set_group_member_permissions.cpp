// SetGroupMemberPermissions: a group member's group-level keys, sorted and
// once each; an empty list removes the member's entry.
#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> set_group_member_permissions(const RecordId& caller,
                                                         const pb::SetGroupMemberPermissionsObj& request) {
  const RecordId group_id = utils::record_id("group", request.group_id);
  const RecordId target = utils::record_id("user", request.user_id);
  std::vector<std::string> keys = request.permissions;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The membership is read with the group in the transaction that writes.
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace =
        permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_group_members");
    if (!workspace) return std::unexpected(workspace.error());
    auto group = permissions::group_exists(tx, *workspace, group_id);
    if (!group) return std::unexpected(group.error());
    if (!holds(group->members, target)) {
      return fail(StatusCode::InvalidArgument, "Group permissions can only be assigned to group members");
    }
    if (permissions::has_unknown_group_permission(keys)) {
      return fail(StatusCode::InvalidArgument, "Unknown group permission");
    }
    return {};
  };
  auto done = rewrite_record<objects::Group>(
      **db, "set group member permissions", group_id, "Failed to update group: ", "Group does not exist", allowed,
      [&](objects::Group& current) -> StatusOr<bool> {
        std::erase_if(current.member_permissions, [&](const auto& entry) { return entry.user_id == target; });
        if (!keys.empty()) current.member_permissions.push_back({target, keys});
        current.timestamp_updated = utils::get_unix_time();
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
