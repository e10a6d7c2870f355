// CreateArtifactEndpoint: a new storage endpoint, made active when asked or
// when the workspace has none yet; both writes in one transaction.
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
  auto workspace = require_workspace_admin(request.workspace_id, caller);
  if (!workspace) return std::unexpected(workspace.error());
  auto validated = validate_storage_config({request.provider, request.name, request.endpoint, request.region,
                                            request.bucket, request.public_base_url, request.path_style,
                                            request.key_prefix, request.access_key_id, request.secret_access_key});
  if (!validated) return std::unexpected(validated.error());
  const std::uint64_t now = utils::get_unix_time();
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());

  objects::ArtifactEndpoint endpoint;
  endpoint.workspace_id = utils::record_id("workspace", request.workspace_id);
  endpoint.timestamp_created = endpoint.timestamp_updated = now;
  endpoint.name = std::move(validated->first);
  endpoint.config = std::move(validated->second);

  auto created_id = database::in_transaction(**db, "create artifact endpoint",
                                             [&](const database::Store& tx) -> StatusOr<RecordId> {
    auto created = tx.create(endpoint);
    if (!created) return db_failure("Failed to create artifact endpoint: ", created.error());
    if (!created->id) return fail(StatusCode::Internal, "Created artifact endpoint is missing an id");
    // The workspace is read again inside the transaction so that its rewrite
    // keeps every change made since the admin check.
    auto current = reread<objects::Workspace>(tx, endpoint.workspace_id, "Failed to set active artifact endpoint: ");
    if (!current) return std::unexpected(current.error());
    if (!*current) return fail(StatusCode::NotFound, "Workspace does not exist");
    if (request.set_active || !(*current)->active_artifact_endpoint_id) {
      (*current)->active_artifact_endpoint_id = created->id;
      (*current)->timestamp_updated = now;
      if (auto r = tx.update(**current); !r) return db_failure("Failed to set active artifact endpoint: ", r.error());
    }
    return *created->id;
  });
  if (!created_id) return std::unexpected(created_id.error());
  return pb::ObjectAddedReply{"ok", "success", utils::record_key_string(*created_id)};
}

}  // namespace olv::dashboard_server::routes
