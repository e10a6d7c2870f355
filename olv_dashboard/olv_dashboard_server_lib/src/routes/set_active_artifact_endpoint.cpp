// SetActiveArtifactEndpoint: new uploads of the workspace go to this endpoint.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::StandardReply> set_active_artifact_endpoint(const RecordId& caller,
                                                         const pb::SetActiveArtifactEndpointObj& request) {
  const std::uint64_t now = utils::get_unix_time();
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The caller's right and the endpoint are checked, and the workspace is
  // rewritten whole from a copy read, in one transaction: a concurrent change
  // of its lists is not lost, and an endpoint deleted meanwhile is not made
  // active.
  std::optional<RecordId> endpoint_id;
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    auto workspace = require_workspace_admin(tx, request.workspace_id, caller);
    if (!workspace) return std::unexpected(workspace.error());
    auto endpoint = artifact_endpoint_for_workspace(tx, request.workspace_id, request.endpoint_id);
    if (!endpoint) return std::unexpected(endpoint.error());
    endpoint_id = endpoint->id;
    return {};
  };
  auto written = rewrite_record<objects::Workspace>(
      **db, "set active artifact endpoint", utils::record_id("workspace", request.workspace_id),
      "Failed to set active artifact endpoint: ", "Workspace does not exist", allowed,
      [&](objects::Workspace& w) -> StatusOr<bool> {
        w.active_artifact_endpoint_id = endpoint_id;
        w.timestamp_updated = now;
        return true;
      });
  if (!written) return std::unexpected(written.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
