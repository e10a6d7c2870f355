// MoveWorkspaceFile: the same name under another folder or at the top; a
// folder's entries follow it, and a folder never moves into its own subtree.
// The caller's access, the entry, the new parent and the paths are read
// inside the write transaction, so two folders moved into each other at once
// never loop.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> move_workspace_file(const RecordId& caller, const pb::MoveWorkspaceFileObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto done = database::in_transaction(**db, "move workspace file", [&](const database::Store& tx) -> StatusOr<void> {
    auto context = access_context_for_user(tx, caller, workspace, std::nullopt);
    if (!context) return std::unexpected(context.error());
    auto entry = file_by_id(tx, workspace, request.file_id);
    if (!entry) return std::unexpected(entry.error());
    if (!can_access_path(*context, entry->path, true)) {
      return fail(StatusCode::PermissionDenied, "Cannot move this workspace file");
    }
    auto parent = parent_folder(tx, workspace, request.new_parent_id);
    if (!parent) return std::unexpected(parent.error());
    if (*parent && ((*parent)->id == entry->id || path_matches_prefix((*parent)->path, entry->path))) {
      return fail(StatusCode::FailedPrecondition, "A folder cannot be moved into itself or one of its subfolders");
    }
    auto path = validate_canonical_path(child_path_for_scope(*parent, entry->name, entry->extension_id),
                                        entry->extension_id);
    if (!path) return std::unexpected(path.error());
    if (!can_access_path(*context, *path, true)) return fail(StatusCode::PermissionDenied, "Cannot move into this folder");
    const std::string old_path = std::move(entry->path);
    entry->parent_id = *parent ? (*parent)->id : std::optional<RecordId>();
    entry->path = std::move(*path);
    return write_relocated(tx, workspace, std::move(*entry), old_path, "Failed to move workspace file: ");
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
