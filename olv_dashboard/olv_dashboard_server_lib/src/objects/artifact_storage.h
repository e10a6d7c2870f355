#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"

namespace olv::dashboard_server::objects {

// The kind of store behind an endpoint. Configurations keep it as text.
enum class ArtifactStorageProvider { S3, Local };

// Trimmed of white space and ASCII lower-cased: "" and "s3" give S3, "local"
// gives Local, any other text none.
std::optional<ArtifactStorageProvider> parse_artifact_storage_provider(std::string_view text);
// "s3" or "local".
std::string_view artifact_storage_provider_text(ArtifactStorageProvider provider);

// The settings of a storage endpoint, stored inside ArtifactEndpoint::config.
// The two credentials are stored sealed and never leave the server.
struct ArtifactStorageConfig {
  static constexpr std::string_view kTypeName = "ArtifactStorageConfig";

  std::string provider;  // "s3" or "local"
  std::optional<std::string> endpoint;
  std::string region;
  std::string bucket;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::string public_base_url;
  bool path_style = false;
  std::string key_prefix;  // no leading or trailing "/"

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("provider", r.provider);
    f("endpoint", r.endpoint);
    f("region", r.region);
    f("bucket", r.bucket);
    f("access_key_id", database::sealed(r.access_key_id, "artifact_endpoint.config.access_key_id"));
    f("secret_access_key", database::sealed(r.secret_access_key, "artifact_endpoint.config.secret_access_key"));
    f("public_base_url", r.public_base_url);
    f("path_style", r.path_style);
    f("key_prefix", r.key_prefix);
  }
  friend bool operator==(const ArtifactStorageConfig&, const ArtifactStorageConfig&) = default;
};

// The provider a stored configuration is used with: local when its text parses
// as local, S3 in every other case (a text naming no provider included).
ArtifactStorageProvider effective_provider(const ArtifactStorageConfig& config);

// The address of a new object: "local://" + key for the local provider,
// otherwise public_base_url and the key joined by exactly one "/".
std::string public_url(const ArtifactStorageConfig& config, std::string_view object_key);

}  // namespace olv::dashboard_server::objects
