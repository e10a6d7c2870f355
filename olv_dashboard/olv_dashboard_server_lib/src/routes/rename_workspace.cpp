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
  // The cleaned name from workspace_name is used from here on, both for the uniqueness check and
  // for the write; a refused name ends the call before the database is touched.
  auto name = workspace_name(request.new_name);
  if (!name) return std::unexpected(name.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId id = utils::record_id("workspace", request.workspace_id);
  // The workspace, the right, the name check and the write share one
  // transaction, so a member who joined meanwhile stays.
  auto done = database::in_transaction(**db, "rename workspace", [&](const database::Store& tx) -> StatusOr<void> {
    // The update below writes this whole record back, members included, so it must be the copy
    // read through `tx`; one read earlier would put old values back.
    auto current = load_workspace(tx, request.workspace_id);
    if (!current) return std::unexpected(current.error());
    if (auto allowed = permissions::require_permission(tx, id, caller, "manage_workspace"); !allowed) return allowed;
    // Asked after the permission, so a caller without "manage_workspace" gets the permission error
    // even when the name is taken. The names compared are those of the caller's workspaces.
    if (auto free = ensure_workspace_name_free(tx, caller, *name, id); !free) return free;
    current->name = *name;
    current->timestamp_updated = utils::get_unix_time();
    if (auto r = tx.update(*current); !r) return db_failure("Failed to update workspace: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"Workspace renamed successfully", "success"};
}

}  // namespace olv::dashboard_server::routes
