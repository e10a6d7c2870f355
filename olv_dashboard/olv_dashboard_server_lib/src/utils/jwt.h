#pragma once

// Compact HS256 JSON Web Tokens, as login tokens use them: header
// {"alg":"HS256","typ":"JWT"}, claims iat, nbf, exp (seconds) and sub.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"

namespace olv::dashboard_server::utils {

struct TokenClaims {
  std::optional<std::uint64_t> iat;
  std::optional<std::uint64_t> nbf;
  std::optional<std::uint64_t> exp;
  std::optional<std::string> sub;
};

// Seconds by which exp, nbf and iat may be off against the clock.
inline constexpr std::uint64_t kTokenLeewaySecs = 900;

// Signs the claims (absent ones are left out). Fails only for a key shorter
// than 12 bytes.
std::expected<std::string, std::string> sign_hs256(const TokenClaims& claims, crypto::ByteView key);

// Verifies the form, the algorithm, the signature (in constant time) and the
// times with the leeway above, then answers the claims. The error texts name
// the fault ("InvalidSignature", "ExpiredSignature", ...).
std::expected<TokenClaims, std::string> verify_hs256(std::string_view token, crypto::ByteView key,
                                                     std::uint64_t now);

}  // namespace olv::dashboard_server::utils
