#pragma once

// The record arguments of the two endpoint-writing commands, read from the
// key "payload" as an object with camelCase keys (others ignored) or as an
// array of exactly their fields in declaration order. The access keys pass
// through to the request and nowhere else.

#include <optional>
#include <string>

#include "platform/json/read.h"

namespace olv::dashboard_admin_commands {

// Declared in create_artifact_endpoint.cpp.
struct CreateArtifactEndpointPayload {
  std::string workspace_id;
  std::string provider;
  std::string name;
  std::optional<std::string> endpoint;
  std::string region;
  std::string bucket;
  std::string public_base_url;
  bool path_style = false;
  std::string key_prefix;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  bool set_active = false;
};
json::Status read_json(json::Node n, CreateArtifactEndpointPayload& out);

// Declared in update_artifact_endpoint.cpp.
struct UpdateArtifactEndpointPayload {
  std::string workspace_id;
  std::string endpoint_id;
  std::string provider;
  std::string name;
  std::optional<std::string> endpoint;
  std::string region;
  std::string bucket;
  std::string public_base_url;
  bool path_style = false;
  std::string key_prefix;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  bool clear_access_key_id = false;
  bool clear_secret_access_key = false;
};
json::Status read_json(json::Node n, UpdateArtifactEndpointPayload& out);

}  // namespace olv::dashboard_admin_commands
