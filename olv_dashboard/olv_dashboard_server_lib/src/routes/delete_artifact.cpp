// DeleteArtifact: refuses while a model of the workspace or any workspace file
// names the artifact; otherwise removes the record, then the stored object.
// The reference checks and the record's removal share one transaction, and
// the object goes only once that has committed: a content replacement that
// completes meanwhile either lands first (and the deletion is refused) or
// finds its artifact gone, so no file ever names a missing artifact.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "platform/log/log.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

// The artifact of the request, which must belong to the workspace named.
StatusOr<objects::Artifact> requested_artifact(const database::Store& store, const RecordId& artifact_id,
                                               const pb::DeleteArtifactObj& request) {
  auto artifact = store.get<objects::Artifact>(artifact_id);
  if (!artifact) return read_failure("Failed to query artifact: ", "Failed to take artifact result: ", artifact.error());
  if (!*artifact) return fail(StatusCode::NotFound, "Artifact does not exist");
  if ((*artifact)->workspace_id != request.workspace_id) {
    return fail(StatusCode::NotFound, "Artifact does not exist in workspace");
  }
  return std::move(**artifact);
}

}  // namespace

StatusOr<pb::StandardReply> delete_artifact(const RecordId& caller, const pb::DeleteArtifactObj& request) {
  auto allowed = permissions::require_permission_for_workspace_key(request.workspace_id, caller, "manage_models");
  if (!allowed) return std::unexpected(allowed.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId artifact_id = utils::record_id("artifact", request.artifact_id);
  // The endpoint is looked up first (an artifact never moves to another):
  // one that is missing leaves the record for repair.
  auto known = requested_artifact((*db)->store(), artifact_id, request);
  if (!known) return std::unexpected(known.error());
  auto endpoint = artifact_endpoint_for_artifact(*known);
  if (!endpoint) return std::unexpected(endpoint.error());

  std::optional<objects::Artifact> removed;
  auto done = database::in_transaction(**db, "delete artifact", [&](const database::Store& tx) -> StatusOr<void> {
    // The right is read again where the record goes.
    if (auto may = permissions::require_permission_for_workspace_key(tx, request.workspace_id, caller, "manage_models");
        !may) {
      return std::unexpected(may.error());
    }
    auto artifact = requested_artifact(tx, artifact_id, request);
    if (!artifact) return std::unexpected(artifact.error());
    auto model = workspace_model_references_artifact(tx, request.workspace_id, request.artifact_id);
    if (!model) return std::unexpected(model.error());
    if (*model) return fail(StatusCode::FailedPrecondition, "Artifact is still referenced by model " + **model);
    auto file = tx.select_first<objects::WorkspaceFile>({database::refers_to("artifact_id", artifact_id), {}, {}});
    if (!file) {
      return read_failure("Failed to query artifact file references: ", "Failed to take artifact file references: ",
                          file.error());
    }
    if (*file) {
      return fail(StatusCode::FailedPrecondition,
                  "Artifact is still referenced by workspace file " +
                      ((*file)->id ? utils::record_key_literal(*(*file)->id) : std::string("unknown")));
    }
    if (auto r = tx.remove(artifact_id); !r) return db_failure("Failed to delete artifact record: ", r.error());
    removed = std::move(*artifact);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // The record is gone: a failure here leaves only an object nothing names,
  // which is reported rather than answered as a success.
  if (auto deleted = delete_artifact_object(*removed, *endpoint); !deleted) {
    olv::log::warn("olv_dashboard_server_lib::routes::delete_artifact", "object {} of deleted artifact {} stays: {}",
                   removed->object_key, request.artifact_id, deleted.error().message);
    return std::unexpected(deleted.error());
  }
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
