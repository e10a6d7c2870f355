// CreateFolder: a folder at a full path whose parent folder exists already.
// The workspace and the parent are looked up inside the write transaction
// that creates the folder, so a parent deleted or moved away meanwhile is
// seen, and a deleted workspace gets no folder.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::ObjectAddedReply> create_folder(const RecordId& caller, const pb::CreateFolderObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto place = [&](const database::Store& tx, const WorkspaceFileAccessContext& context) -> StatusOr<NewEntryPlace> {
    auto path = validate_canonical_path(request.path, request.extension_id);
    if (!path) return std::unexpected(path.error());
    NewEntryPlace out;
    if (auto parent_at = parent_path(*path)) {
      auto found = file_by_path(tx, workspace, *parent_at);
      if (!found) return std::unexpected(found.error());
      if (found->kind != "folder") return fail(StatusCode::FailedPrecondition, "Parent path must be a folder");
      out.parent = std::move(*found);
    }
    if (!can_access_path(context, *path, true)) {
      return fail(StatusCode::PermissionDenied, "Cannot create a folder at this path");
    }
    if (auto free = ensure_unique_path(tx, workspace, *path); !free) return std::unexpected(free.error());
    auto name = name_from_path(*path);
    if (!name) return std::unexpected(name.error());
    out.name = std::move(*name);
    out.path = *path;
    return out;
  };
  auto created = create_folder_record(caller, workspace, request.extension_id, place);
  if (!created) return std::unexpected(created.error());
  return pb::ObjectAddedReply{"ok", "success", std::move(*created)};
}

}  // namespace olv::dashboard_server::routes
