// DeleteWorkspace: the workspace goes with its groups and roles; its
// resources, files and feedback stay in the database.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> delete_workspace(const RecordId& caller, const pb::DeleteWorkspaceObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto workspace = load_workspace((*db)->store(), request.workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  if (auto allowed = permissions::require_permission(utils::record_id("workspace", request.workspace_id), caller,
                                                     "manage_workspace");
      !allowed) {
    return std::unexpected(allowed.error());
  }
  if (!workspace->id) return fail(StatusCode::Internal, "Workspace record is missing id");
  const RecordId id = *workspace->id;
  auto done = database::in_transaction(**db, "delete workspace", [&](const database::Store& tx) -> StatusOr<void> {
    const auto belongs = database::refers_to("workspace_id", id);
    if (auto r = tx.remove_where("group", belongs); !r) return db_failure("Failed to delete groups: ", r.error());
    if (auto r = tx.remove_where("role", belongs); !r) return db_failure("Failed to delete roles: ", r.error());
    if (auto r = tx.remove(id); !r) return db_failure("Failed to delete workspace: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
