// AssignRoleToUser: a workspace member gets a role of that workspace.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> assign_role_to_user(const RecordId& caller, const pb::AssignRoleToUserObj& request) {
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId target = utils::record_id("user", request.user_id);
  const RecordId role_id = utils::record_id("role", request.role_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The workspace, the right, the membership and the role are read inside the
  // transaction that writes: a concurrent change of the role is kept, and a
  // user removed meanwhile is not given the role.
  auto done = database::in_transaction(**db, "assign role to user", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = permissions::workspace_exists(tx, workspace_id);
    if (!workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, workspace_id, caller, "manage_roles"); !allowed) {
      return allowed;
    }
    if (!holds(workspace->members, target)) {
      return fail(StatusCode::InvalidArgument, "User is not a workspace member");
    }
    auto current = tx.get<objects::Role>(role_id);
    if (!current) return db_failure("Failed to query role: ", current.error());
    if (!*current) return fail(StatusCode::NotFound, "Role does not exist");
    if ((*current)->workspace_id != workspace_id) {
      return fail(StatusCode::InvalidArgument, "Role is not part of this workspace");
    }
    if (holds((*current)->members, target)) return {};
    (*current)->members.push_back(target);
    (*current)->timestamp_updated = utils::get_unix_time();
    if (auto r = tx.update(**current); !r) return db_failure("Failed to update role: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
