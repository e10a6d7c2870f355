#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/crypto/aead.h"

namespace olv::dashboard_server::database {

// Seals the secrets that records keep (server API keys, storage credentials)
// with the server key that the host supplies, so that the store files never
// hold them in the clear. A sealed value is the text "sealed:v1:" followed by
// the hex of the ChaCha20-Poly1305 message; `context` (the table and field)
// is bound into it, so a sealed value cannot be moved to another field.
class SecretBox {
 public:
  explicit SecretBox(const crypto::AeadKey& key) : key_(key) {}

  std::string seal(std::string_view secret, std::string_view context) const;
  // The secret of a sealed value. Text without the sealed prefix was stored
  // before sealing existed and is the secret itself. The error text never
  // holds the value.
  std::expected<std::string, std::string> open(std::string_view stored, std::string_view context) const;

  static bool is_sealed(std::string_view stored);

 private:
  crypto::AeadKey key_;
};

}  // namespace olv::dashboard_server::database
