#include "platform/crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace olv::crypto {

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Sha256Digest mac{};
  unsigned int len = 0;
  // An empty key still needs a valid pointer for OpenSSL.
  static constexpr unsigned char kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       data.empty() ? &kEmpty : data.data(), data.size(), mac.data(), &len);
  return mac;
}

}  // namespace olv::crypto
