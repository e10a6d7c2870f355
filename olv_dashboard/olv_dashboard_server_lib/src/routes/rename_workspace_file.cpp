// RenameWorkspaceFile: a new name under the same parent; a folder's entries
// follow it. The caller's access, the entry, its parent and the paths are
// read inside the write transaction.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Access is tested twice, on the path the entry has now and on the path it would get. Both tests,
// the parent look-up and the write go through the same `tx`, so they see the same state.
StatusOr<pb::StandardReply> rename_workspace_file(const RecordId& caller, const pb::RenameWorkspaceFileObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "rename workspace file", [&](const database::Store& tx) -> StatusOr<void> {
    auto context = access_context_for_user(tx, caller, workspace, std::nullopt);
    if (!context) return std::unexpected(context.error());
    auto entry = file_by_id(tx, workspace, request.file_id);
    if (!entry) return std::unexpected(entry.error());
    if (!can_access_path(*context, entry->path, true)) {
      return fail(StatusCode::PermissionDenied, "Cannot rename this workspace file");
    }
    auto name = validate_file_name(request.new_name);
    if (!name) return std::unexpected(name.error());
    // A parent that has gone counts as none: the entry is renamed at the top.
    std::optional<objects::WorkspaceFile> parent;
    if (entry->parent_id) {
      // A failed read ends the rename, while a read that finds no record leaves `parent` empty and
      // the work goes on.
      auto found = tx.get<objects::WorkspaceFile>(*entry->parent_id);
      if (!found) return read_failure("Failed to query parent: ", "Failed to take parent: ", found.error());
      parent = std::move(*found);
    }
    // The path is built afresh from the parent, the new name and the entry's extension, then
    // validated for that same extension. Editing the old path's text instead would carry along
    // whatever was stale in it.
    auto path = validate_canonical_path(child_path_for_scope(parent, *name, entry->extension_id), entry->extension_id);
    if (!path) return std::unexpected(path.error());
    // Being allowed to write at the old place does not imply the right to write at the new one.
    if (!can_access_path(*context, *path, true)) {
      return fail(StatusCode::PermissionDenied, "Cannot rename this workspace file into the target path");
    }
    // Must be saved before the new path overwrites it: write_relocated takes both, since entries
    // below a renamed folder are found by the old path and moved to the new one.
    const std::string old_path = std::move(entry->path);
    entry->name = std::move(*name);
    entry->path = std::move(*path);
    return write_relocated(tx, workspace, std::move(*entry), old_path, "Failed to rename workspace file: ");
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
