#pragma once

// The shared rules of a workspace's storage endpoints: the lookups that find
// the endpoint an object lives on, the rule that only full administrators
// manage endpoints, the check and normal form of a submitted configuration,
// and the outward form, in which the credentials never appear.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_endpoint.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

using database::RecordId;
using utils::StatusOr;

// FailedPrecondition "Artifact storage endpoint is missing and requires data
// repair" when no record has the id. Read through `store` (a change's
// transaction), or without it from the database as it is now.
StatusOr<objects::ArtifactEndpoint> artifact_endpoint_by_id(const database::Store& store, const RecordId& endpoint_id);
StatusOr<objects::ArtifactEndpoint> artifact_endpoint_by_id(const RecordId& endpoint_id);
// The endpoint that holds the artifact's object, whichever endpoint is active now.
StatusOr<objects::ArtifactEndpoint> artifact_endpoint_for_artifact(const objects::Artifact& artifact);
// The workspace's active endpoint, where new uploads go. FailedPrecondition "An
// admin must create and activate artifact storage before uploads can start"
// when it has none.
StatusOr<objects::ArtifactEndpoint> active_artifact_endpoint(std::string_view workspace_key);
// The endpoint, which must belong to the workspace (NotFound "Artifact storage
// endpoint does not exist in workspace" otherwise).
StatusOr<objects::ArtifactEndpoint> artifact_endpoint_for_workspace(const database::Store& store,
                                                                    std::string_view workspace_key,
                                                                    std::string_view endpoint_key);
// The workspace, when the user holds all 14 workspace permissions there.
StatusOr<objects::Workspace> require_workspace_admin(const database::Store& store, std::string_view workspace_key,
                                                     const RecordId& user);

// The submitted values of an endpoint, as the create and update requests carry them.
struct SubmittedStorageConfig {
  std::string_view provider;
  std::string_view name;
  const std::optional<std::string>& endpoint;
  std::string_view region;
  std::string_view bucket;
  std::string_view public_base_url;
  bool path_style = false;
  std::string_view key_prefix;
  const std::optional<std::string>& access_key_id;
  const std::optional<std::string>& secret_access_key;
};

// Checks and normalises a submission; answers the trimmed name and the
// configuration to store. Every failure is InvalidArgument.
StatusOr<std::pair<std::string, objects::ArtifactStorageConfig>> validate_storage_config(
    const SubmittedStorageConfig& submitted);
// Trimmed; none when nothing is left.
std::optional<std::string> non_empty_secret(std::string_view value);
// The outward form; `active` is the workspace's active endpoint id.
olv_dashboard::ArtifactEndpointObject endpoint_to_proto(const objects::ArtifactEndpoint& endpoint,
                                                        const std::optional<RecordId>& active);

}  // namespace olv::dashboard_server::routes
