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
  auto workspace = require_workspace_admin(request.workspace_id, caller);
  if (!workspace) return std::unexpected(workspace.error());
  auto endpoint = artifact_endpoint_for_workspace(request.workspace_id, request.endpoint_id);
  if (!endpoint) return std::unexpected(endpoint.error());
  const std::uint64_t now = utils::get_unix_time();
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // The workspace is rewritten whole from a copy read in the same transaction,
  // so a concurrent change of its lists is not lost.
  auto written = rewrite_record<objects::Workspace>(
      **db, "set active artifact endpoint", utils::record_id("workspace", request.workspace_id),
      "Failed to set active artifact endpoint: ", "Workspace does not exist", [&](objects::Workspace& w) -> StatusOr<bool> {
        w.active_artifact_endpoint_id = endpoint->id;
        w.timestamp_updated = now;
        return true;
      });
  if (!written) return std::unexpected(written.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
