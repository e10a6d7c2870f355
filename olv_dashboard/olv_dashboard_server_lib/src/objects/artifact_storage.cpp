/*
 * Turns the provider text of a configuration into a provider and builds object addresses from it.
 * Parsing reports unknown text as none, and effective_provider then settles on S3, so public_url
 * always has a provider to work with.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"

namespace olv::dashboard_server::objects {

std::optional<ArtifactStorageProvider> parse_artifact_storage_provider(std::string_view text) {
  std::string lowered(utils::trim_white_space(text));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered.empty() || lowered == "s3") return ArtifactStorageProvider::S3;
  if (lowered == "local") return ArtifactStorageProvider::Local;
  return std::nullopt;
}

std::string_view artifact_storage_provider_text(ArtifactStorageProvider provider) {
  return provider == ArtifactStorageProvider::Local ? "local" : "s3";
}

ArtifactStorageProvider effective_provider(const ArtifactStorageConfig& config) {
  // An empty optional never equals Local, so unknown text falls through to S3.
  return parse_artifact_storage_provider(config.provider) == ArtifactStorageProvider::Local
             ? ArtifactStorageProvider::Local
             : ArtifactStorageProvider::S3;
}

std::string public_url(const ArtifactStorageConfig& config, std::string_view object_key) {
  if (effective_provider(config) == ArtifactStorageProvider::Local) return "local://" + std::string(object_key);
  std::string url = config.public_base_url;
  // With key "a/b", the bases "cdn" and "cdn/" both give "cdn/a/b"; the key should not start with
  // a slash itself.
  if (!url.ends_with('/')) url += '/';
  url += object_key;
  return url;
}

}  // namespace olv::dashboard_server::objects
