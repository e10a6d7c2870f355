// AddGroup: a new, empty group in a workspace; the name is stored as sent.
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

StatusOr<pb::ObjectAddedReply> add_group(const RecordId& caller, const pb::AddGroupObj& request) {
  if (auto bounded = check_name_bounds(request.name, "Group names"); !bounded) return std::unexpected(bounded.error());
  auto workspace = permissions::require_permission_for_workspace_key(request.workspace_id, caller, "manage_groups");
  if (!workspace) return std::unexpected(workspace.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  objects::Group group;
  group.name = request.name;
  group.workspace_id = *workspace;
  group.timestamp_created = group.timestamp_updated = utils::get_unix_time();
  auto created = (*db)->store().create(group);
  if (!created) return db_failure("Failed to create group: ", created.error());
  if (!created->id) return fail(StatusCode::Internal, "Group creation returned no group");
  return pb::ObjectAddedReply{"group added", "ok", utils::record_key_literal(*created->id)};
}

}  // namespace olv::dashboard_server::routes
