// ListArtifactEndpoints: the workspace's endpoints, oldest first, without
// their credentials.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// A plain read without a transaction. Credentials stay out because each record passes through
// endpoint_to_proto before it enters the reply.
StatusOr<pb::ListArtifactEndpointsReply> list_artifact_endpoints(const RecordId& caller,
                                                                 const pb::ListArtifactEndpointsObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  // Checked before the endpoints are read, so a caller without the right learns nothing about
  // them. The workspace record it returns is needed again below.
  auto workspace = require_workspace_admin((*db)->store(), request.workspace_id, caller);
  if (!workspace) return std::unexpected(workspace.error());
  // The request holds a bare key while endpoints refer to their workspace by record id, hence the
  // conversion.
  auto endpoints = (*db)->store().select<objects::ArtifactEndpoint>(
      {database::refers_to("workspace_id", utils::record_id("workspace", request.workspace_id)),
       {database::ascending("timestamp_created")},
       {}});
  if (!endpoints) {
    return read_failure("Failed to query artifact endpoints: ", "Failed to take artifact endpoints result: ",
                        endpoints.error());
  }
  pb::ListArtifactEndpointsReply reply;
  reply.endpoints.reserve(endpoints->size());
  for (const auto& endpoint : *endpoints) {
    // The workspace, not the endpoint, records which endpoint is active, so its id is passed along
    // with every conversion. No endpoints gives an empty list.
    reply.endpoints.push_back(endpoint_to_proto(endpoint, workspace->active_artifact_endpoint_id));
  }
  return reply;
}

}  // namespace olv::dashboard_server::routes
