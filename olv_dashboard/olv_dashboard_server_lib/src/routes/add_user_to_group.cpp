// AddUserToGroup: a member of the workspace joins one of its groups once,
// however often they are added.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> add_user_to_group(const RecordId& caller, const pb::AddUserToGroupObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId group_id = utils::record_id("group", request.group_id);
  const RecordId target = utils::record_id("user", request.user_id);
  // The workspace, the right and the membership are read inside the
  // transaction that adds: only a member of the workspace joins its groups,
  // so a group never brings anything of the workspace to someone outside it.
  auto done = database::in_transaction(**db, "add user to group", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = load_workspace(tx, request.workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    auto group = permissions::require_group_permission_or_workspace_permission(tx, workspace_id, caller, group_id,
                                                                                "invite_users", "manage_group_members");
    if (!group) return std::unexpected(group.error());
    if (!holds(workspace->members, target)) {
      return fail(StatusCode::InvalidArgument, "Only members of the workspace can be added to its groups");
    }
    if (holds(group->members, target)) return {};
    group->members.push_back(target);
    if (auto r = tx.update(*group); !r) return db_failure("Failed to update group: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
