// LeaveWorkspace: the caller leaves, unless no full administrator would remain.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// The caller is also the member removed, so no permission is asked for. The removal itself, with
// the rule about administrators, is left to remove_member.
StatusOr<pb::StandardReply> leave_workspace(const RecordId& caller, const pb::LeaveWorkspaceObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId id = utils::record_id("workspace", request.workspace_id);
  // Reduces load_workspace to success or error, the form remove_member takes as its check. A
  // workspace that cannot be loaded thus ends the call with that error.
  const auto exists = [&](const database::Store& tx) -> StatusOr<void> {
    if (auto workspace = load_workspace(tx, request.workspace_id); !workspace) return std::unexpected(workspace.error());
    return {};
  };
  if (auto done = remove_member(**db, "leave workspace", id, request.workspace_id, caller, exists); !done) {
    return std::unexpected(done.error());
  }
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
