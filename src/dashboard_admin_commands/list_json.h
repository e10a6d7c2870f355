#pragma once

// The interface's JSON forms of listed artifacts and storage endpoints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/fields.h"

namespace olv::dashboard_admin_commands {

// A storage endpoint as the interface lists it: the protocol's fields, the
// provider third; it carries no key material, only whether each key is
// stored.
struct ArtifactEndpointEntry {
  std::string id;
  std::string workspace_id;
  std::string provider;
  std::string name;
  std::optional<std::string> endpoint;
  std::string region;
  std::string bucket;
  std::string public_base_url;
  bool path_style = false;
  std::string key_prefix;
  bool is_active = false;
  bool has_access_key_id = false;
  bool has_secret_access_key = false;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  static constexpr json::Form kJsonForm{.name = "ArtifactEndpointEntry", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("workspace_id", r.workspace_id);
    f("provider", r.provider);
    f("name", r.name);
    f("endpoint", r.endpoint);
    f("region", r.region);
    f("bucket", r.bucket);
    f("public_base_url", r.public_base_url);
    f("path_style", r.path_style);
    f("key_prefix", r.key_prefix);
    f("is_active", r.is_active);
    f("has_access_key_id", r.has_access_key_id);
    f("has_secret_access_key", r.has_secret_access_key);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }
};
json::Status read_json(json::Node n, ArtifactEndpointEntry& out);
json::Ordered write_json(const ArtifactEndpointEntry& entry);

// A listed artifact: the protocol's sixteen keys in field order, unset
// optionals as null, its metadata map's pairs in key order, so that equal
// artifacts read the same.
json::Ordered listed_artifact_json(const olv_dashboard::ArtifactObject& artifact);

// The answer of list_artifacts.
struct ArtifactsAnswer {
  std::vector<olv_dashboard::ArtifactObject> artifacts;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "ArtifactsAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("artifacts", r.artifacts, json::write_as(listed_artifact_json));
    f("status", r.status);
  }
};
json::Status read_json(json::Node n, ArtifactsAnswer& out);
json::Ordered write_json(const ArtifactsAnswer& answer);

// The answer of list_artifact_endpoints.
struct ArtifactEndpointsAnswer {
  std::vector<ArtifactEndpointEntry> endpoints;
  std::string status = "ok";

  static constexpr json::Form kJsonForm{.name = "ArtifactEndpointsAnswer"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("endpoints", r.endpoints);
    f("status", r.status);
  }
};
json::Status read_json(json::Node n, ArtifactEndpointsAnswer& out);
json::Ordered write_json(const ArtifactEndpointsAnswer& answer);

}  // namespace olv::dashboard_admin_commands
