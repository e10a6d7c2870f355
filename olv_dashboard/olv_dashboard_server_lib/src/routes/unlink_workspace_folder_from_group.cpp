// UnlinkWorkspaceFolderFromGroup: removes the folder's link to the group, if any.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::StandardReply> unlink_workspace_folder_from_group(const RecordId& caller,
                                                               const pb::UnlinkWorkspaceFolderFromGroupObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  const RecordId group = utils::record_id("group", request.group_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "unlink folder", [&](const database::Store& tx) -> StatusOr<void> {
    auto folder = file_by_id(tx, workspace, request.folder_id);
    if (!folder) return std::unexpected(folder.error());
    if (auto allowed = permissions::require_group_permission_or_workspace_permission(
            tx, workspace, caller, group, "manage_resources", "link_resources");
        !allowed) {
      return std::unexpected(allowed.error());
    }
    if (!folder->id) return utils::fail(utils::StatusCode::Internal, "Folder missing id");
    auto removed = tx.remove_where(objects::WorkspaceFolderGroupLink::kTable,
                                   database::refers_to("workspace_id", workspace) &&
                                       database::refers_to("folder_id", *folder->id) &&
                                       database::refers_to("group_id", group));
    if (!removed) return db_failure("Failed to unlink folder from group: ", removed.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
