// AddGroup: a new, empty group in a workspace; the name is stored as sent.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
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

// Creates a group record for a workspace and replies with its key. The name is checked first, then
// one transaction resolves the workspace, checks the caller's right and stores the group. An error
// returned inside the transaction callback comes back to the caller as the reply.
StatusOr<pb::ObjectAddedReply> add_group(const RecordId& caller, const pb::AddGroupObj& request) {
  // Needs no database, so a name out of bounds is refused before a handle is taken.
  if (auto bounded = check_name_bounds(request.name, "Group names"); !bounded) return std::unexpected(bounded.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The workspace and the right are checked in the transaction that creates:
  // a workspace deleted meanwhile gets no group.
  auto created = database::in_transaction(**db, "add group", [&](const database::Store& tx) -> StatusOr<RecordId> {
    // On success this yields the workspace's record id, which the group is then tied to, so the
    // raw key from the request is not used again.
    auto workspace =
        permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_groups");
    if (!workspace) return std::unexpected(workspace.error());
    objects::Group group;
    group.name = request.name;
    group.workspace_id = *workspace;
    // One clock reading sets both fields, so a new group starts with equal times.
    group.timestamp_created = group.timestamp_updated = utils::get_unix_time();
    auto stored = tx.create(group);
    if (!stored) return db_failure("Failed to create group: ", stored.error());
    // The reply needs the key, so a stored group that comes back without an id is an error.
    if (!stored->id) return fail(StatusCode::Internal, "Group creation returned no group");
    return *stored->id;
  });
  if (!created) return std::unexpected(created.error());
  return pb::ObjectAddedReply{"group added", "ok", utils::record_key_literal(*created)};
}

}  // namespace olv::dashboard_server::routes
