#include "platform/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace olv::crypto {

struct Sha256Hasher::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {
// These calls fail only when memory runs out or OpenSSL itself is broken;
// a wrong digest would be worse than stopping.
void check(int ok) {
  if (ok != 1) std::abort();
}
}  // namespace

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr) std::abort();
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr));
}

Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

Sha256Hasher& Sha256Hasher::update(ByteView input) {
  check(EVP_DigestUpdate(state_->ctx, input.data(), input.size()));
  return *this;
}

Sha256Digest Sha256Hasher::finalize() {
  Sha256Digest digest;
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state_->ctx, digest.data(), &len));
  return digest;
}

Sha256Digest sha256(ByteView input) { return Sha256Hasher{}.update(input).finalize(); }

}  // namespace olv::crypto
