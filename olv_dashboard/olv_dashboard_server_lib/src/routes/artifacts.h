#pragma once

// The artifact operations of the dashboard service: a workspace's storage
// endpoints, the start of an upload, the listing and deletion of artifacts and
// their download links. Each takes the caller's record id (from check_auth)
// and the decoded request.

#include <optional>
#include <string>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusOr;

// Storage endpoints (full workspace administrators only).
StatusOr<pb::ListArtifactEndpointsReply> list_artifact_endpoints(const RecordId& caller,
                                                                 const pb::ListArtifactEndpointsObj& request);
StatusOr<pb::ObjectAddedReply> create_artifact_endpoint(const RecordId& caller,
                                                        const pb::CreateArtifactEndpointObj& request);
StatusOr<pb::StandardReply> update_artifact_endpoint(const RecordId& caller,
                                                     const pb::UpdateArtifactEndpointObj& request);
StatusOr<pb::StandardReply> delete_artifact_endpoint(const RecordId& caller,
                                                     const pb::DeleteArtifactEndpointObj& request);
StatusOr<pb::StandardReply> set_active_artifact_endpoint(const RecordId& caller,
                                                         const pb::SetActiveArtifactEndpointObj& request);

// The stored credential an update keeps: none when cleared, else a submitted
// value that is not blank (as submitted), else the stored one.
std::optional<std::string> select_secret(const std::optional<std::string>& stored,
                                         const std::optional<std::string>& submitted, bool clear);

// Artifacts.
StatusOr<pb::InitUploadReply> init_upload(const RecordId& caller, const pb::InitUploadObj& request);
StatusOr<pb::ListArtifactsReply> list_artifacts(const RecordId& caller, const pb::ListArtifactsObj& request);
StatusOr<pb::StandardReply> delete_artifact(const RecordId& caller, const pb::DeleteArtifactObj& request);
StatusOr<pb::CreateArtifactDownloadLinkReply> create_artifact_download_link(
    const RecordId& caller, const pb::CreateArtifactDownloadLinkObj& request);

}  // namespace olv::dashboard_server::routes
