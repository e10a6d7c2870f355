// AddRole: a new role with the name and keys as sent and no members.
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
  auto workspace = permissions::require_permission_for_workspace_key(request.workspace_id, caller, "manage_roles");
  if (!workspace) return std::unexpected(workspace.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const std::uint64_t now = utils::get_unix_time();
  objects::Role role;
  role.workspace_id = *workspace;
  role.name = request.name;
  role.permissions = request.permissions;
  role.timestamp_created = role.timestamp_updated = now;
  auto created = (*db)->store().create(role);
  if (!created) return db_failure("Failed to create role: ", created.error());
  if (!created->id) return fail(StatusCode::Internal, "Role creation returned no role");
  return pb::ObjectAddedReply{"ok", "success", utils::record_key_literal(*created->id)};
}

}  // namespace olv::dashboard_server::routes
