// AddRole: a new role with the name and keys as sent and no members.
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

StatusOr<pb::ObjectAddedReply> add_role(const RecordId& caller, const pb::AddRoleObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The workspace and the right are checked in the transaction that creates:
  // a workspace deleted meanwhile gets no role.
  auto created = database::in_transaction(**db, "add role", [&](const database::Store& tx) -> StatusOr<RecordId> {
    auto workspace = permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_roles");
    if (!workspace) return std::unexpected(workspace.error());
    objects::Role role;
    role.workspace_id = *workspace;
    role.name = request.name;
    role.permissions = request.permissions;
    role.timestamp_created = role.timestamp_updated = utils::get_unix_time();
    auto stored = tx.create(role);
    if (!stored) return db_failure("Failed to create role: ", stored.error());
    if (!stored->id) return fail(StatusCode::Internal, "Role creation returned no role");
    return *stored->id;
  });
  if (!created) return std::unexpected(created.error());
  return pb::ObjectAddedReply{"ok", "success", utils::record_key_literal(*created)};
}

}  // namespace olv::dashboard_server::routes
