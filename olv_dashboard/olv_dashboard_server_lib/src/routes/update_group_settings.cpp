// UpdateGroupSettings: whether members may keep local messages on removal.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::StandardReply> update_group_settings(const RecordId& caller, const pb::UpdateGroupSettingsObj& request) {
  // The workspace record itself is not read: a key that names no workspace
  // has no roles and answers the missing permission.
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId group_id = utils::record_id("group", request.group_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Passed to rewrite_record together with the change, and works on the store handle it is given.
  // The permission is tested before the group, so a caller without manage_groups gets that refusal
  // whether or not the group exists.
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    if (auto may = permissions::require_permission(tx, workspace_id, caller, "manage_groups"); !may) return may;
    // This lookup takes the workspace as well, while the rewrite below names the record by
    // group_id alone. Without it, nothing here would tie the group to the workspace in which the
    // caller's permission was tested.
    if (auto group = permissions::group_exists(tx, workspace_id, group_id); !group) {
      return std::unexpected(group.error());
    }
    return {};
  };
  auto done = rewrite_record<objects::Group>(
      **db, "update group settings", group_id, "Failed to update group settings: ", "Group does not exist", allowed,
      [&](objects::Group& group) -> StatusOr<bool> {
        // Only the flag and the update time are touched; the group's other fields stay as they
        // were read.
        group.allow_local_message_retention_on_removal = request.allow_local_message_retention_on_removal;
        group.timestamp_updated = utils::get_unix_time();
        // Returned without comparing the old and new flag, so a request repeating the current
        // value is treated like a real change.
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"Group settings updated successfully", "success"};
}

}  // namespace olv::dashboard_server::routes
