// LinkWorkspaceFolderToGroup: records that a folder is shared with a group of
// its workspace (listings report it; it grants no access). One link per
// folder and group: the folder, the group, the caller's right, the lookup and
// the creation share one write transaction, so nothing links a folder, group
// or workspace deleted meanwhile.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> link_workspace_folder_to_group(const RecordId& caller,
                                                           const pb::LinkWorkspaceFolderToGroupObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  const RecordId group = utils::record_id("group", request.group_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "link folder", [&](const database::Store& tx) -> StatusOr<void> {
    auto folder = file_by_id(tx, workspace, request.folder_id);
    if (!folder) return std::unexpected(folder.error());
    if (folder->kind != "folder") return fail(StatusCode::FailedPrecondition, "Only folders can be linked to groups");
    if (auto allowed = permissions::require_group_permission_or_workspace_permission(
            tx, workspace, caller, group, "manage_resources", "link_resources");
        !allowed) {
      return std::unexpected(allowed.error());
    }
    if (!folder->id) return fail(StatusCode::Internal, "Folder missing id");
    auto existing = tx.select_first<objects::WorkspaceFolderGroupLink>(
        {database::refers_to("workspace_id", workspace) && database::refers_to("folder_id", *folder->id) &&
             database::refers_to("group_id", group),
         {},
         {}});
    if (!existing) return read_failure("Failed to query folder link: ", "Failed to take folder link: ", existing.error());
    if (*existing) return {};
    objects::WorkspaceFolderGroupLink link;
    link.workspace_id = workspace;
    link.group_id = group;
    link.folder_id = *folder->id;
    link.timestamp_created = link.timestamp_updated = utils::get_unix_time();
    if (auto r = tx.create(link); !r) return db_failure("Failed to link folder to group: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
