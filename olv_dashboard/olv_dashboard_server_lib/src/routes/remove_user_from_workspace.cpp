// RemoveUserFromWorkspace: a holder of manage_users takes another user out.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// The checks are bundled in `allowed` and handed to remove_member, which does the removal; this
// function only builds the ids and the reply.
StatusOr<pb::StandardReply> remove_user_from_workspace(const RecordId& caller,
                                                       const pb::RemoveUserFromWorkspaceObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId id = utils::record_id("workspace", request.workspace_id);
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    if (auto workspace = load_workspace(tx, request.workspace_id); !workspace) return std::unexpected(workspace.error());
    // The right is tested before the self-removal rule, so a caller without "manage_users" gets
    // the permission error even when naming themselves.
    if (auto may = permissions::require_permission(tx, id, caller, "manage_users"); !may) return may;
    // Compares the key part of the caller's id with the raw request text: a caller whose key is
    // "abc" is refused when user_id is "abc".
    if (utils::record_key_string(caller) == request.user_id) {
      return fail(StatusCode::PermissionDenied,
                  "Cannot remove yourself from the workspace! Delete the workspace instead.");
    }
    return {};
  };
  // The user's record is not looked up here, so only the id has to be known.
  const RecordId target = utils::record_id("user", request.user_id);
  if (auto done = remove_member(**db, "remove user from workspace", id, request.workspace_id, target, allowed); !done) {
    return std::unexpected(done.error());
  }
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
