// CreateWorkspaceFolder: a folder named under a parent folder (or at the top,
// or at the top of the extension's folder), where the caller may write. The
// workspace, the parent, the path and the right to write it are decided
// inside the write transaction, so a parent renamed, moved or deleted
// meanwhile is seen, and a deleted workspace gets no folder.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::ObjectAddedReply> create_workspace_folder(const RecordId& caller,
                                                       const pb::CreateWorkspaceFolderObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto created = create_folder_record(
      caller, workspace, request.extension_id,
      [&](const database::Store& tx, const WorkspaceFileAccessContext& context) {
        return place_new_entry(tx, workspace, request.parent_id, request.name, request.extension_id, context,
                               "Cannot create a folder at this path");
      });
  if (!created) return std::unexpected(created.error());
  return pb::ObjectAddedReply{"ok", "success", std::move(*created)};
}

}  // namespace olv::dashboard_server::routes
