// DeleteWorkspaceFile: an entry, and with `recursive` a folder with all
// below it. Stored objects go first, then links, entries and artifact records
// in one transaction (deepest entries first). The set is read again inside
// the transaction: what was created or moved below the folder meanwhile goes
// with it, and nothing outlives its folder.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// The entry and, for a recursive deletion of a folder, everything below it
// in ascending path order; otherwise the entry, which must have no children.
StatusOr<std::vector<objects::WorkspaceFile>> deletion_set(const database::Store& store, const RecordId& workspace,
                                                           objects::WorkspaceFile target, bool recursive) {
  std::vector<objects::WorkspaceFile> set;
  if (recursive && target.kind == "folder") {
    auto below = store.select<objects::WorkspaceFile>(
        {database::refers_to("workspace_id", workspace) && database::text_starts_with("path", target.path + "/"),
         {database::ascending("path")},
         {}});
    if (!below) return read_failure("Failed to query workspace files: ", "Failed to take workspace files: ", below.error());
    set.reserve(below->size() + 1);
    set.push_back(std::move(target));
    for (auto& file : *below) set.push_back(std::move(file));
    return set;
  }
  auto children = child_count(store, *target.id);
  if (!children) return std::unexpected(children.error());
  if (*children > 0) return fail(StatusCode::FailedPrecondition, "Folder must be empty before deletion");
  set.push_back(std::move(target));
  return set;
}

}  // namespace

StatusOr<pb::StandardReply> delete_workspace_file(const RecordId& caller, const pb::DeleteWorkspaceFileObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();
  auto target = file_by_id(store, workspace, request.file_id);
  if (!target) return std::unexpected(target.error());
  auto context = access_context_for_user(caller, workspace, std::nullopt);
  if (!context) return std::unexpected(context.error());
  if (!can_access_path(*context, target->path, true)) {
    return fail(StatusCode::PermissionDenied, "Cannot delete this workspace file");
  }
  if (!target->id) return fail(StatusCode::Internal, "Workspace file missing id");

  auto set = deletion_set(store, workspace, std::move(*target), request.recursive);
  if (!set) return std::unexpected(set.error());
  auto removed = remove_entry_contents(store, *set);
  if (!removed) return std::unexpected(removed.error());
  auto left = delete_entry_records(
      workspace,
      [&](const database::Store& tx) -> StatusOr<std::vector<objects::WorkspaceFile>> {
        auto now = file_by_id(tx, workspace, request.file_id);
        if (!now) return std::unexpected(now.error());
        return deletion_set(tx, workspace, std::move(*now), request.recursive);
      },
      *removed);
  if (!left) return std::unexpected(left.error());
  remove_left_contents(*left);
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
