// DeleteFile: one entry named by id or path, never a folder with content; the
// grants of the request's extension count. The entry and its children are
// read again inside the deleting transaction.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// Deletion runs in two passes that share the emptiness check. The first pass finds the entry,
// checks access and emptiness, and removes its contents through the plain store; the second reads
// the entry again in the transaction of delete_entry_records. What that call hands back goes to
// remove_left_contents at the end.
StatusOr<void> no_children(const database::Store& store, const RecordId& entry) {
  auto children = child_count(store, entry);
  if (!children) return std::unexpected(children.error());
  if (*children > 0) return fail(StatusCode::FailedPrecondition, "Folder must be empty before deletion");
  return {};
}

}  // namespace

StatusOr<pb::StandardReply> delete_file(const RecordId& caller, const pb::DeleteFileObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();
  auto entry = file_by_id_or_path(store, workspace, request.file_id, request.path);
  if (!entry) return std::unexpected(entry.error());
  auto context = access_context_for_user(caller, workspace, request.extension_id);
  if (!context) return std::unexpected(context.error());
  if (!can_access_path(*context, entry->path, true)) {
    return fail(StatusCode::PermissionDenied, "Cannot delete this workspace file");
  }
  // The id is optional in the record, and everything below dereferences it.
  if (!entry->id) return fail(StatusCode::Internal, "Workspace file missing id");
  // Refuses a folder with children before any content is touched; the check inside the transaction
  // comes too late for that.
  if (auto empty = no_children(store, *entry->id); !empty) return std::unexpected(empty.error());
  auto removed = remove_entry_contents(store, {*entry});
  if (!removed) return std::unexpected(removed.error());
  // The second pass looks the entry up by the id found here, not by the request's path. If the
  // entry was named by path and has been renamed since, the same entry is still found, not another
  // one now at the old path.
  const std::string key = utils::record_key_string(*entry->id);
  auto left = delete_entry_records(
      workspace,
      [&](const database::Store& tx) -> StatusOr<std::vector<objects::WorkspaceFile>> {
        auto now = file_by_id(tx, workspace, key);
        if (!now) return std::unexpected(now.error());
        // A child added since the first check is seen here and stops the records from being
        // deleted.
        if (auto empty = no_children(tx, *now->id); !empty) return std::unexpected(empty.error());
        return std::vector<objects::WorkspaceFile>{std::move(*now)};
      },
      *removed);
  if (!left) return std::unexpected(left.error());
  // Reached only once the records are deleted; its outcome does not change the reply.
  remove_left_contents(*left);
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
