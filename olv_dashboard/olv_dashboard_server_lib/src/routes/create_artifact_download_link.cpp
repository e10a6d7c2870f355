// CreateArtifactDownloadLink: a link valid for an hour to one completed
// artifact, for callers that manage the workspace's models or see a model or
// extension that names it. The server never streams the bytes itself.
#include <chrono>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/storage.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

constexpr std::chrono::seconds kLinkValidity{3600};

// Now plus the validity in whole seconds; 0 when the clock reads before 1970.
std::uint64_t expires_at_unix() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  if (now.count() < 0) return 0;
  return static_cast<std::uint64_t>(now.count()) + static_cast<std::uint64_t>(kLinkValidity.count());
}

}  // namespace

StatusOr<pb::CreateArtifactDownloadLinkReply> create_artifact_download_link(
    const RecordId& caller, const pb::CreateArtifactDownloadLinkObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto artifact = (*db)->store().get<objects::Artifact>(utils::record_id("artifact", request.artifact_id));
  if (!artifact) return read_failure("Failed to query artifact: ", "Failed to take artifact result: ", artifact.error());
  if (!*artifact) return fail(StatusCode::NotFound, "Artifact does not exist");
  if (!(*artifact)->is_complete) return fail(StatusCode::FailedPrecondition, "Artifact upload is not complete");
  // A workspace file's content goes only through the grant-checked file links.
  const auto& type = (*artifact)->resource_type;
  if (type == "workspace_file" || type == "workspace_file_replacement") {
    return fail(StatusCode::PermissionDenied, "Artifact is not visible to this user");
  }
  if (auto allowed = user_can_download_artifact(caller, **artifact, request.artifact_id); !allowed) {
    return std::unexpected(allowed.error());
  }
  auto endpoint = artifact_endpoint_for_artifact(**artifact);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto url = artifacts::presign_get_object(endpoint->config, (*artifact)->object_key, kLinkValidity);
  if (!url) return std::unexpected(url.error());

  pb::CreateArtifactDownloadLinkReply reply;
  reply.result = "ok";
  reply.status = "success";
  reply.download_url = std::move(*url);
  reply.expires_at_unix = expires_at_unix();
  reply.filename = (*artifact)->filename;
  reply.file_size = (*artifact)->file_size;
  reply.content_type = (*artifact)->content_type.value_or("");
  return reply;
}

}  // namespace olv::dashboard_server::routes
