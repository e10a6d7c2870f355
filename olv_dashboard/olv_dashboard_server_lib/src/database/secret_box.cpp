/*
 * Turns a secret into prefixed hex text and back, using one server key. The prefix tells open
 * whether there is anything to decrypt, and the context given to open must equal the one given to
 * seal.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/database/secret_box.h"

#include "platform/crypto/hex.h"

namespace olv::dashboard_server::database {

namespace {
constexpr std::string_view kPrefix = "sealed:v1:";
}

bool SecretBox::is_sealed(std::string_view stored) { return stored.starts_with(kPrefix); }

std::string SecretBox::seal(std::string_view secret, std::string_view context) const {
  const crypto::Bytes sealed = crypto::aead_seal(key_, crypto::as_bytes(secret), crypto::as_bytes(context));
  return std::string(kPrefix) + crypto::to_hex(sealed);
}

std::expected<std::string, std::string> SecretBox::open(std::string_view stored, std::string_view context) const {
  if (!is_sealed(stored)) return std::string(stored);
  auto bytes = crypto::from_hex(stored.substr(kPrefix.size()));
  if (!bytes) return std::unexpected(std::string("The stored secret is damaged"));
  auto plain = crypto::aead_open(key_, *bytes, crypto::as_bytes(context));
  // A different context or altered bytes also end here, since authentication covers them together
  // with the key.
  if (!plain) return std::unexpected(std::string("The stored secret cannot be opened with this server's key"));
  return std::string(plain->begin(), plain->end());
}

}  // namespace olv::dashboard_server::database
