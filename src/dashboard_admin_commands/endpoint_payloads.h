#pragma once

// The record arguments of the two endpoint-writing commands, read from the
// key "payload" as an object with camelCase keys (others ignored) or as an
// array of exactly their fields in declaration order. The access keys pass
// through to the request and nowhere else.

#include <optional>
#include <string>

#include "platform/json/fields.h"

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

  static constexpr json::Form kJsonForm{.name = "CreateArtifactEndpointPayload", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("workspace_id", r.workspace_id);
    f("provider", r.provider);
    f("name", r.name);
    f("endpoint", r.endpoint);
    f("region", r.region);
    f("bucket", r.bucket);
    f("public_base_url", r.public_base_url);
    f("path_style", r.path_style);
    f("key_prefix", r.key_prefix);
    f("access_key_id", r.access_key_id);
    f("secret_access_key", r.secret_access_key);
    f("set_active", r.set_active);
  }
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

  static constexpr json::Form kJsonForm{.name = "UpdateArtifactEndpointPayload", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("workspace_id", r.workspace_id);
    f("endpoint_id", r.endpoint_id);
    f("provider", r.provider);
    f("name", r.name);
    f("endpoint", r.endpoint);
    f("region", r.region);
    f("bucket", r.bucket);
    f("public_base_url", r.public_base_url);
    f("path_style", r.path_style);
    f("key_prefix", r.key_prefix);
    f("access_key_id", r.access_key_id);
    f("secret_access_key", r.secret_access_key);
    f("clear_access_key_id", r.clear_access_key_id);
    f("clear_secret_access_key", r.clear_secret_access_key);
  }
};
json::Status read_json(json::Node n, UpdateArtifactEndpointPayload& out);

}  // namespace olv::dashboard_admin_commands
