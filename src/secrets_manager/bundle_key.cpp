/*
 * Locates the bundle key by joining the host's data folder with the fixed file name, then leaves
 * reading or creating it to the shared key file helper; if the folder is unavailable, that error
 * is returned before any file is touched.
 */
#include "src/secrets_manager/bundle_key.h"

#include "platform/crypto/key_file.h"

namespace olv::secrets_manager {

std::expected<crypto::AeadKey, std::string> load_or_create_bundle_key(const std::filesystem::path& file) {
  return crypto::load_or_create_key_file(file, "secrets key");
}

std::expected<crypto::AeadKey, std::string> bundle_key(const state::Host& host) {
  auto folder = host.app_data_dir();
  if (!folder) return std::unexpected(folder.error());
  return load_or_create_bundle_key(*folder / kBundleKeyFile);
}

}  // namespace olv::secrets_manager
