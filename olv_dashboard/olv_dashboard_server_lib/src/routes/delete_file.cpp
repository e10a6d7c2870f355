// DeleteFile: one entry named by id or path, never a folder with content; the
// grants of the request's extension count.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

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
  if (!entry->id) return fail(StatusCode::Internal, "Workspace file missing id");
  auto children = child_count(store, *entry->id);
  if (!children) return std::unexpected(children.error());
  if (*children > 0) return fail(StatusCode::FailedPrecondition, "Folder must be empty before deletion");
  auto artifact = file_artifact(store, *entry);
  if (!artifact) return std::unexpected(artifact.error());
  if (*artifact) {
    if (auto removed = delete_artifact_object(**artifact); !removed) return std::unexpected(removed.error());
  }
  std::vector<RecordId> artifact_ids;
  if (entry->artifact_id) artifact_ids.push_back(*entry->artifact_id);
  if (auto done = delete_entry_records({*entry->id}, artifact_ids); !done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
