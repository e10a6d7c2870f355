// DeleteArtifact: refuses while a model of the workspace or any workspace file
// names the artifact; otherwise deletes the stored object, then the record.
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> delete_artifact(const RecordId& caller, const pb::DeleteArtifactObj& request) {
  auto allowed = permissions::require_permission_for_workspace_key(request.workspace_id, caller, "manage_models");
  if (!allowed) return std::unexpected(allowed.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();
  const RecordId artifact_id = utils::record_id("artifact", request.artifact_id);
  auto artifact = store.get<objects::Artifact>(artifact_id);
  if (!artifact) return read_failure("Failed to query artifact: ", "Failed to take artifact result: ", artifact.error());
  if (!*artifact) return fail(StatusCode::NotFound, "Artifact does not exist");
  if ((*artifact)->workspace_id != request.workspace_id) {
    return fail(StatusCode::NotFound, "Artifact does not exist in workspace");
  }
  auto model = workspace_model_references_artifact(request.workspace_id, request.artifact_id);
  if (!model) return std::unexpected(model.error());
  if (*model) return fail(StatusCode::FailedPrecondition, "Artifact is still referenced by model " + **model);

  auto file = store.select_first<objects::WorkspaceFile>({database::refers_to("artifact_id", artifact_id), {}, {}});
  if (!file) {
    return read_failure("Failed to query artifact file references: ", "Failed to take artifact file references: ",
                        file.error());
  }
  if (*file) {
    return fail(StatusCode::FailedPrecondition,
                "Artifact is still referenced by workspace file " +
                    ((*file)->id ? utils::record_key_literal(*(*file)->id) : std::string("unknown")));
  }
  auto endpoint = artifact_endpoint_for_artifact(**artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (auto deleted = artifacts::delete_object(endpoint->config, (*artifact)->object_key); !deleted) {
    return std::unexpected(deleted.error());
  }
  auto removed = database::in_transaction(**db, "delete artifact", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto r = tx.remove(artifact_id); !r) return db_failure("Failed to delete artifact record: ", r.error());
    return {};
  });
  if (!removed) return std::unexpected(removed.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
