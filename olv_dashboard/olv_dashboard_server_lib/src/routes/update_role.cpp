// UpdateRole: a role's name and keys as sent, unless no full administrator
// would remain.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> update_role(const RecordId& caller, const pb::UpdateRoleObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Read, checked and written in one transaction: a member added to the role
  // meanwhile is kept, and concurrent changes cannot leave no full administrator.
  auto done = database::in_transaction(**db, "update role", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_roles");
    if (!workspace) return std::unexpected(workspace.error());
    auto roles = permissions::workspace_roles(tx, *workspace);
    if (!roles) return std::unexpected(roles.error());
    objects::Role* role = find_role(*roles, request.role_id);
    if (!role) return fail(StatusCode::NotFound, "Role does not exist");
    role->name = request.name;
    role->permissions = request.permissions;
    role->timestamp_updated = utils::get_unix_time();
    if (auto kept = permissions::ensure_roles_keep_full_admin(*roles); !kept) return kept;
    if (auto r = tx.update(*role); !r) return db_failure("Failed to update role: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
