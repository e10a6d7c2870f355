// DeleteWorkspaceFile: an entry, and with `recursive` a folder with all
// below it. Stored objects go first, then links, entries and artifact records
// in one transaction (deepest entries first).
#include <algorithm>

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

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

  std::vector<objects::WorkspaceFile> set{*target};
  if (request.recursive && target->kind == "folder") {
    auto files = workspace_files_for_workspace(store, workspace);
    if (!files) return std::unexpected(files.error());
    for (auto& file : *files) {
      if (file.id != target->id && path_matches_prefix(file.path, target->path)) set.push_back(std::move(file));
    }
  } else {
    auto children = child_count(store, *target->id);
    if (!children) return std::unexpected(children.error());
    if (*children > 0) return fail(StatusCode::FailedPrecondition, "Folder must be empty before deletion");
  }

  std::vector<RecordId> artifact_ids;
  for (const auto& file : set) {
    auto artifact = file_artifact(store, file);
    if (!artifact) return std::unexpected(artifact.error());
    if (!*artifact) continue;
    if (auto removed = delete_artifact_object(**artifact); !removed) return std::unexpected(removed.error());
    if (!(*artifact)->id) return fail(StatusCode::Internal, "Artifact missing id");
    artifact_ids.push_back(*(*artifact)->id);
  }

  std::stable_sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.path.size() > b.path.size(); });
  std::vector<RecordId> ids;
  for (const auto& file : set) {
    if (!file.id) return fail(StatusCode::Internal, "Workspace file missing id");
    ids.push_back(*file.id);
  }
  if (auto done = delete_entry_records(ids, artifact_ids); !done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
