// DeleteRole: a role goes with its assignments, unless no full administrator
// would remain.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Checks the deletion on a copy in memory first: the workspace's roles are loaded, the requested
// one is taken out of the list, and the record is removed only if the remaining roles pass the
// administrator rule. Permission, check and removal share one transaction.
StatusOr<pb::StandardReply> delete_role(const RecordId& caller, const pb::DeleteRoleObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "delete role", [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_roles");
    if (!workspace) return std::unexpected(workspace.error());
    auto roles = permissions::workspace_roles(tx, *workspace);
    if (!roles) return std::unexpected(roles.error());
    // The search covers only this workspace's roles, so the id of another workspace's role gives
    // NotFound.
    const objects::Role* role = find_role(*roles, request.role_id);
    if (!role) return fail(StatusCode::NotFound, "Role does not exist");
    // Copied before the erase below, which shifts or destroys the elements of the list that role
    // points into.
    const RecordId role_id = *role->id;
    // With roles A and B, deleting A leaves only B to be checked, so B alone must satisfy the
    // rule.
    std::erase_if(*roles, [&](const objects::Role& r) {
      return r.id && utils::record_key_literal(*r.id) == request.role_id;
    });
    if (auto kept = permissions::ensure_roles_keep_full_admin(*roles); !kept) return kept;
    if (auto r = tx.remove(role_id); !r) return db_failure("Failed to delete role: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
