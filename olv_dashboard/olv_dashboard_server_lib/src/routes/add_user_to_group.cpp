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
  auto workspace = load_workspace((*db)->store(), request.workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId group_id = utils::record_id("group", request.group_id);
  auto group = permissions::require_group_permission_or_workspace_permission(workspace_id, caller, group_id,
                                                                              "invite_users", "manage_group_members");
  if (!group) return std::unexpected(group.error());
  const RecordId target = utils::record_id("user", request.user_id);
  // Only a member of the workspace joins its groups, and the membership is
  // read inside the transaction that adds: a group never brings anything of
  // the workspace to someone outside it.
  auto done = database::in_transaction(**db, "add user to group", [&](const database::Store& tx) -> StatusOr<void> {
    auto current_workspace = reread<objects::Workspace>(tx, workspace_id, "Failed to update group: ");
    if (!current_workspace) return std::unexpected(current_workspace.error());
    if (!*current_workspace) return fail(StatusCode::NotFound, "Workspace id " + request.workspace_id + " not found");
    if (!holds((*current_workspace)->members, target)) {
      return fail(StatusCode::InvalidArgument, "Only members of the workspace can be added to its groups");
    }
    auto current = reread<objects::Group>(tx, group_id, "Failed to update group: ");
    if (!current) return std::unexpected(current.error());
    if (!*current || (*current)->workspace_id != workspace_id) return fail(StatusCode::NotFound, "Group does not exist");
    if (holds((*current)->members, target)) return {};
    (*current)->members.push_back(target);
    if (auto r = tx.update(**current); !r) return db_failure("Failed to update group: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
