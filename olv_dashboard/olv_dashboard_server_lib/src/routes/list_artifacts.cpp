// ListArtifacts: every artifact of a workspace, newest first, with the name of
// the endpoint that holds it ("" when that endpoint is gone).
#include <unordered_map>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_proto.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// Joins artifacts to endpoint names with two queries and a map, instead of one endpoint query per
// artifact.
StatusOr<pb::ListArtifactsReply> list_artifacts(const RecordId& caller, const pb::ListArtifactsObj& request) {
  auto allowed = permissions::require_permission_for_workspace_key(request.workspace_id, caller, "manage_models");
  if (!allowed) return std::unexpected(allowed.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();
  // Artifacts hold the workspace as its plain key in text, unlike endpoints, which hold a record
  // id; so the filter compares text.
  auto artifacts = store.select<objects::Artifact>(
      {database::text_is("workspace_id", request.workspace_id), {database::descending("created_at")}, {}});
  if (!artifacts) {
    return read_failure("Failed to query artifacts: ", "Failed to take artifacts result: ", artifacts.error());
  }
  // Endpoint key to endpoint name. Both the filling and the lookup go through record_key_string,
  // which they must share for the keys to match.
  std::unordered_map<std::string, std::string> names;
  // With no artifacts there is nothing to look up, and the second query with its empty id list is
  // left out.
  if (!artifacts->empty()) {
    std::vector<RecordId> ids;
    ids.reserve(artifacts->size());
    // Ids are not made unique: three artifacts on two endpoints give three ids. The map holds each
    // endpoint once all the same, as emplace keeps the first entry of a key.
    for (const auto& artifact : *artifacts) ids.push_back(artifact.artifact_endpoint_id);
    auto endpoints = store.select<objects::ArtifactEndpoint>({database::id_in(ids), {}, {}});
    if (!endpoints) {
      return read_failure("Failed to query artifact endpoints: ", "Failed to take artifact endpoints result: ",
                          endpoints.error());
    }
    for (auto& endpoint : *endpoints) {
      if (endpoint.id) names.emplace(utils::record_key_string(*endpoint.id), std::move(endpoint.name));
    }
  }
  pb::ListArtifactsReply reply;
  reply.artifacts.reserve(artifacts->size());
  for (auto& artifact : *artifacts) {
    const auto name = names.find(utils::record_key_string(artifact.artifact_endpoint_id));
    // The name is copied, since several artifacts may share an endpoint. It is also found before
    // the artifact is moved into the conversion below, which would otherwise leave no reliable id
    // to look up.
    std::string endpoint_name = name == names.end() ? std::string() : name->second;
    reply.artifacts.push_back(artifact_to_proto(std::move(artifact), std::move(endpoint_name)));
  }
  return reply;
}

}  // namespace olv::dashboard_server::routes
