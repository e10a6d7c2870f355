// DeleteArtifactEndpoint: removes an inactive endpoint that no artifact names;
// nothing is removed from the storage it describes.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> delete_artifact_endpoint(const RecordId& caller,
                                                     const pb::DeleteArtifactEndpointObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The caller's right, whether the endpoint is active and whether an
  // artifact names it are read inside the transaction that removes it: an
  // upload started meanwhile keeps its endpoint.
  auto done = database::in_transaction(**db, "delete artifact endpoint", [&](const database::Store& tx) -> StatusOr<void> {
    auto current = require_workspace_admin(tx, request.workspace_id, caller);
    if (!current) return std::unexpected(current.error());
    auto endpoint = artifact_endpoint_for_workspace(tx, request.workspace_id, request.endpoint_id);
    if (!endpoint) return std::unexpected(endpoint.error());
    if (endpoint->id && current->active_artifact_endpoint_id == endpoint->id) {
      return fail(StatusCode::FailedPrecondition, "Cannot delete the active artifact storage endpoint");
    }
    auto references = tx.count("artifact", database::refers_to("artifact_endpoint_id", *endpoint->id));
    if (!references) {
      return read_failure("Failed to query endpoint artifact references: ",
                          "Failed to take endpoint artifact references: ", references.error());
    }
    if (*references > 0) {
      return fail(StatusCode::FailedPrecondition, "Cannot delete artifact storage endpoint while " +
                                                      std::to_string(*references) + " artifact(s) reference it");
    }
    if (auto removed = tx.remove(*endpoint->id); !removed) {
      return db_failure("Failed to delete artifact endpoint: ", removed.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
