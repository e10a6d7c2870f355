/*
 * Loads the signing key and the password bytes from their key files, creating them when absent,
 * and renders the password as URL-safe text.
 */
#include "src/local_dashboard_server/secrets.h"

#include <string.h>

#include "platform/crypto/base64.h"
#include "platform/crypto/key_file.h"

namespace olv::local_dashboard_server {

std::expected<crypto::AeadKey, std::string> local_dashboard_jwt_key(const std::filesystem::path& data_dir) {
  return crypto::load_or_create_key_file(data_dir / kJwtKeyFile, "local dashboard signing key");
}

std::expected<std::string, std::string> local_dashboard_password(const std::filesystem::path& data_dir) {
  auto bytes = crypto::load_or_create_key_file(data_dir / kPasswordKeyFile, "local dashboard password");
  if (!bytes) return std::unexpected(bytes.error());
  // 32 bytes encode to 44 characters ending in one '=', which is stripped to leave 43.
  std::string text = crypto::base64_encode(crypto::ByteView(bytes->data(), bytes->size()));
  // Wiped only after encoding has read the bytes; explicit_bzero is not optimized away.
  explicit_bzero(bytes->data(), bytes->size());
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace olv::local_dashboard_server
