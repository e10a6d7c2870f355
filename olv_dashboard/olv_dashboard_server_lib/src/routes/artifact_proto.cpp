#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_proto.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

olv_dashboard::ArtifactObject artifact_to_proto(objects::Artifact artifact, std::string endpoint_name) {
  olv_dashboard::ArtifactObject out;
  out.id = artifact.id ? utils::record_key_string(*artifact.id) : std::string();
  out.filename = std::move(artifact.filename);
  out.workspace_id = std::move(artifact.workspace_id);
  out.group_id = std::move(artifact.group_id);
  out.user_id = std::move(artifact.user_id);
  out.file_size = artifact.file_size;
  out.uploaded_size = artifact.uploaded_size;
  out.status = std::move(artifact.status);
  out.is_complete = artifact.is_complete;
  out.created_at = std::move(artifact.created_at);
  out.object_key = std::move(artifact.object_key);
  out.content_type = std::move(artifact.content_type);
  out.artifact_endpoint_id = utils::record_key_string(artifact.artifact_endpoint_id);
  out.artifact_endpoint_name = std::move(endpoint_name);
  out.resource_type = std::move(artifact.resource_type);
  out.metadata.insert(artifact.metadata.begin(), artifact.metadata.end());
  return out;
}

}  // namespace olv::dashboard_server::routes
