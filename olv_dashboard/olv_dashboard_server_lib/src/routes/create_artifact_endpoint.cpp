// CreateArtifactEndpoint: a new storage endpoint, made active when asked or
// when the workspace has none yet; the workspace and the caller's right are
// checked in the one transaction of both writes.
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::ObjectAddedReply> create_artifact_endpoint(const RecordId& caller,
                                                        const pb::CreateArtifactEndpointObj& request) {
  const std::uint64_t now = utils::get_unix_time();
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());

  auto created_id = database::in_transaction(**db, "create artifact endpoint",
                                             [&](const database::Store& tx) -> StatusOr<RecordId> {
    auto workspace = require_workspace_admin(tx, request.workspace_id, caller);
    if (!workspace) return std::unexpected(workspace.error());
    auto validated = validate_storage_config({request.provider, request.name, request.endpoint, request.region,
                                              request.bucket, request.public_base_url, request.path_style,
                                              request.key_prefix, request.access_key_id, request.secret_access_key});
    if (!validated) return std::unexpected(validated.error());
    objects::ArtifactEndpoint endpoint;
    endpoint.workspace_id = utils::record_id("workspace", request.workspace_id);
    endpoint.timestamp_created = endpoint.timestamp_updated = now;
    endpoint.name = std::move(validated->first);
    endpoint.config = std::move(validated->second);
    auto created = tx.create(endpoint);
    if (!created) return db_failure("Failed to create artifact endpoint: ", created.error());
    if (!created->id) return fail(StatusCode::Internal, "Created artifact endpoint is missing an id");
    if (request.set_active || !workspace->active_artifact_endpoint_id) {
      workspace->active_artifact_endpoint_id = created->id;
      workspace->timestamp_updated = now;
      if (auto r = tx.update(*workspace); !r) return db_failure("Failed to set active artifact endpoint: ", r.error());
    }
    return *created->id;
  });
  if (!created_id) return std::unexpected(created_id.error());
  return pb::ObjectAddedReply{"ok", "success", utils::record_key_string(*created_id)};
}

}  // namespace olv::dashboard_server::routes
