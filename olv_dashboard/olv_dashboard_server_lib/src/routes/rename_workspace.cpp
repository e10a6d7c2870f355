// RenameWorkspace: a new, trimmed name, unique among the caller's workspaces.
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

StatusOr<pb::StandardReply> rename_workspace(const RecordId& caller, const pb::RenameWorkspaceObj& request) {
  auto name = workspace_name(request.new_name);
  if (!name) return std::unexpected(name.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto workspace = load_workspace((*db)->store(), request.workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  const RecordId id = utils::record_id("workspace", request.workspace_id);
  if (auto allowed = permissions::require_permission(id, caller, "manage_workspace"); !allowed) {
    return std::unexpected(allowed.error());
  }
  // The name check and the write share one transaction, and the record is
  // read again inside it, so a member who joined meanwhile stays.
  auto done = database::in_transaction(**db, "rename workspace", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto free = ensure_workspace_name_free(tx, caller, *name, id); !free) return free;
    auto current = reread<objects::Workspace>(tx, id, "Failed to update workspace: ");
    if (!current) return std::unexpected(current.error());
    if (!*current) return fail(StatusCode::NotFound, "Workspace id " + request.workspace_id + " not found");
    (*current)->name = *name;
    (*current)->timestamp_updated = utils::get_unix_time();
    if (auto r = tx.update(**current); !r) return db_failure("Failed to update workspace: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"Workspace renamed successfully", "success"};
}

}  // namespace olv::dashboard_server::routes
