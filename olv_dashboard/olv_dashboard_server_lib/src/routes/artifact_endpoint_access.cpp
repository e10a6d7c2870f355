#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifact_endpoint_access.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "platform/url/url.h"

namespace olv::dashboard_server::routes {

using objects::ArtifactStorageConfig;
using objects::ArtifactStorageProvider;
using utils::fail;
using utils::StatusCode;

StatusOr<objects::ArtifactEndpoint> artifact_endpoint_by_id(const RecordId& endpoint_id) {
  auto handle = utils::db_handle();
  if (!handle) return std::unexpected(handle.error());
  return artifact_endpoint_by_id((*handle)->store(), endpoint_id);
}

StatusOr<objects::ArtifactEndpoint> artifact_endpoint_by_id(const database::Store& store, const RecordId& endpoint_id) {
  auto found = store.get<objects::ArtifactEndpoint>(endpoint_id);
  if (!found) {
    return read_failure("Failed to query artifact endpoint: ", "Failed to take artifact endpoint result: ",
                        found.error());
  }
  if (!*found) {
    return fail(StatusCode::FailedPrecondition, "Artifact storage endpoint is missing and requires data repair");
  }
  return std::move(**found);
}

StatusOr<objects::ArtifactEndpoint> artifact_endpoint_for_artifact(const objects::Artifact& artifact) {
  return artifact_endpoint_by_id(artifact.artifact_endpoint_id);
}

StatusOr<objects::ArtifactEndpoint> active_artifact_endpoint(std::string_view workspace_key) {
  auto workspace = permissions::workspace_exists(utils::record_id("workspace", workspace_key));
  if (!workspace) return std::unexpected(workspace.error());
  if (!workspace->active_artifact_endpoint_id) {
    return fail(StatusCode::FailedPrecondition,
                "An admin must create and activate artifact storage before uploads can start");
  }
  return artifact_endpoint_by_id(*workspace->active_artifact_endpoint_id);
}

StatusOr<objects::ArtifactEndpoint> artifact_endpoint_for_workspace(const database::Store& store,
                                                                    std::string_view workspace_key,
                                                                    std::string_view endpoint_key) {
  auto endpoint = artifact_endpoint_by_id(store, utils::record_id("artifact_endpoint", endpoint_key));
  if (!endpoint) return std::unexpected(endpoint.error());
  if (endpoint->workspace_id != utils::record_id("workspace", workspace_key)) {
    return fail(StatusCode::NotFound, "Artifact storage endpoint does not exist in workspace");
  }
  return endpoint;
}

StatusOr<objects::Workspace> require_workspace_admin(const database::Store& store, std::string_view workspace_key,
                                                     const RecordId& user) {
  const RecordId workspace_id = utils::record_id("workspace", workspace_key);
  auto workspace = permissions::workspace_exists(store, workspace_id);
  if (!workspace) return std::unexpected(workspace.error());
  auto admin = permissions::has_all_permissions(store, workspace_id, user);
  if (!admin) return std::unexpected(admin.error());
  if (!*admin) return fail(StatusCode::PermissionDenied, "Only workspace admins can manage artifact storage endpoints");
  return workspace;
}

std::optional<std::string> non_empty_secret(std::string_view value) {
  std::string_view trimmed = utils::trim_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

namespace {

std::string normal_key_prefix(std::string_view prefix) {
  prefix = utils::trim_white_space(prefix);
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  return std::string(prefix);
}

}  // namespace

StatusOr<std::pair<std::string, ArtifactStorageConfig>> validate_storage_config(const SubmittedStorageConfig& in) {
  std::string name(utils::trim_white_space(in.name));
  if (name.empty()) return fail(StatusCode::InvalidArgument, "Endpoint name cannot be empty");
  const auto provider = objects::parse_artifact_storage_provider(in.provider);
  if (!provider) return fail(StatusCode::InvalidArgument, "Artifact storage provider is not supported");

  ArtifactStorageConfig config;
  config.key_prefix = normal_key_prefix(in.key_prefix);
  if (*provider == ArtifactStorageProvider::Local) {
    config.provider = "local";
    return std::pair{std::move(name), std::move(config)};
  }

  config.provider = "s3";
  config.region = std::string(utils::trim_white_space(in.region));
  if (config.region.empty()) return fail(StatusCode::InvalidArgument, "Endpoint region cannot be empty");
  config.bucket = std::string(utils::trim_white_space(in.bucket));
  if (config.bucket.empty()) return fail(StatusCode::InvalidArgument, "Endpoint bucket cannot be empty");
  if (in.endpoint) {
    std::string_view endpoint = utils::trim_white_space(*in.endpoint);
    if (!endpoint.empty()) {
      auto parsed = url::parse(endpoint);
      if (!parsed) {
        return fail(StatusCode::InvalidArgument, "Endpoint URL is not valid: " + std::string(parsed.error().message()));
      }
      // Kept as typed: the store is addressed exactly as the admin wrote it.
      config.endpoint = std::string(endpoint);
    }
  }
  auto base = url::parse(utils::trim_white_space(in.public_base_url));
  if (!base) {
    return fail(StatusCode::InvalidArgument, "Public base URL is not valid: " + std::string(base.error().message()));
  }
  config.public_base_url = base->href();
  if (in.access_key_id) config.access_key_id = non_empty_secret(*in.access_key_id);
  if (in.secret_access_key) config.secret_access_key = non_empty_secret(*in.secret_access_key);
  config.path_style = in.path_style;
  return std::pair{std::move(name), std::move(config)};
}

olv_dashboard::ArtifactEndpointObject endpoint_to_proto(const objects::ArtifactEndpoint& endpoint,
                                                        const std::optional<RecordId>& active) {
  olv_dashboard::ArtifactEndpointObject out;
  out.id = endpoint.id ? utils::record_key_string(*endpoint.id) : std::string();
  out.workspace_id = utils::record_key_string(endpoint.workspace_id);
  out.name = endpoint.name;
  out.endpoint = endpoint.config.endpoint;
  out.region = endpoint.config.region;
  out.bucket = endpoint.config.bucket;
  out.public_base_url = endpoint.config.public_base_url;
  out.path_style = endpoint.config.path_style;
  out.key_prefix = endpoint.config.key_prefix;
  out.is_active = endpoint.id && active && *endpoint.id == *active;
  out.has_access_key_id = endpoint.config.access_key_id.has_value();
  out.has_secret_access_key = endpoint.config.secret_access_key.has_value();
  out.timestamp_created = endpoint.timestamp_created;
  out.timestamp_updated = endpoint.timestamp_updated;
  out.provider = std::string(objects::artifact_storage_provider_text(objects::effective_provider(endpoint.config)));
  return out;
}

}  // namespace olv::dashboard_server::routes
