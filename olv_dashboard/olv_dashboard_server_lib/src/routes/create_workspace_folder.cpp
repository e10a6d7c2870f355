// CreateWorkspaceFolder: a folder named under a parent folder (or at the top,
// or at the top of the extension's folder), where the caller may write.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::ObjectAddedReply> create_workspace_folder(const RecordId& caller,
                                                       const pb::CreateWorkspaceFolderObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  if (auto found = permissions::workspace_exists(workspace); !found) return std::unexpected(found.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto parent = parent_folder((*db)->store(), workspace, request.parent_id);
  if (!parent) return std::unexpected(parent.error());
  auto name = validate_file_name(request.name);
  if (!name) return std::unexpected(name.error());
  auto path = validate_canonical_path(child_path_for_scope(*parent, *name, request.extension_id), request.extension_id);
  if (!path) return std::unexpected(path.error());
  auto context = access_context_for_user(caller, workspace, request.extension_id);
  if (!context) return std::unexpected(context.error());
  if (!can_access_path(*context, *path, true)) {
    return utils::fail(utils::StatusCode::PermissionDenied, "Cannot create a folder at this path");
  }
  auto created = create_folder_record(caller, workspace, *parent, std::move(*path), std::move(*name), request.extension_id);
  if (!created) return std::unexpected(created.error());
  return pb::ObjectAddedReply{"ok", "success", std::move(*created)};
}

}  // namespace olv::dashboard_server::routes
