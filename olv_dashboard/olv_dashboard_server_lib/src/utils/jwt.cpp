/*
 * Builds and checks compact HS256 tokens. Signing serialises the claims to JSON, encodes header
 * and payload as base64url, and appends an HMAC-SHA256 of those two parts. Verification runs in
 * stages, each ending the call with its own error text: size and shape, header and algorithm,
 * signature, payload, then times. The payload is decoded only after the signature matches, so
 * claims reach the caller only from a token made with the same key. The functions keep no state,
 * and the caller supplies the clock value.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/jwt.h"

#include <openssl/crypto.h>

#include <array>
#include <nlohmann/json.hpp>

#include "platform/crypto/hmac.h"
#include "platform/json/parse.h"

namespace olv::dashboard_server::utils {

namespace {

constexpr std::size_t kMaxTokenLength = 1'000'000;
constexpr std::size_t kMaxHeaderLength = 8192;
// Both signing and verifying refuse a shorter key, so a key that is too short shows up as
// InvalidKeyLength and not as a signature mismatch.
constexpr std::size_t kMinKeyLength = 12;
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four symbols, and a tail of one or two bytes becomes two or three, without
// '='. The reserve rounds up to the exact length: a 32-byte MAC gives (32 * 4 + 2) / 3 = 43
// symbols.
std::string b64url_encode(crypto::ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Unpadded base64url; trailing bits that are not zero are refused.
std::expected<std::string, std::string> b64url_decode(std::string_view text) {
  // A lone last symbol carries 6 bits, too few for a byte, so no encoder produces such a length.
  if (text.size() % 4 == 1) return std::unexpected("InvalidToken: bad base64 length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) return std::unexpected("InvalidToken: invalid base64 symbol");
    // Older bits fall off the top of the unsigned accumulator. That is harmless, because at most
    // 12 of its low bits are still pending.
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Refusing non-zero leftovers gives each byte string one accepted spelling: "QQ" decodes to "A",
  // while "QR" differs only in the 4 unused bits and fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::unexpected("InvalidToken: invalid base64 padding bits");
  return out;
}

// A numeric claim as whole seconds; absent stays absent.
std::expected<std::optional<std::uint64_t>, std::string> seconds(const nlohmann::json& payload, const char* name) {
  auto it = payload.find(name);
  if (it == payload.end()) return std::optional<std::uint64_t>();
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return std::optional<std::uint64_t>(0);  // before 1970
  // The upper bound lies just under 2^64, since converting a larger double to uint64 is undefined.
  // Fractions are cut: 1000.9 becomes 1000.
  if (it->is_number_float() && it->get<double>() >= 0 && it->get<double>() < 1.8e19) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<double>()));
  }
  return std::unexpected(std::string("InvalidToken: claim ") + name + " is not a number");
}

}  // namespace

std::expected<std::string, std::string> sign_hs256(const TokenClaims& claims, crypto::ByteView key) {
  if (key.size() < kMinKeyLength) return std::unexpected("InvalidKeyLength: the key is shorter than 12 bytes");
  // The ordered variant keeps insertion order, so the payload text always lists iat, nbf, exp, sub
  // in that order.
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (claims.iat) payload["iat"] = *claims.iat;
  if (claims.nbf) payload["nbf"] = *claims.nbf;
  if (claims.exp) payload["exp"] = *claims.exp;
  if (claims.sub) payload["sub"] = *claims.sub;
  const std::string body = payload.dump();
  std::string token = b64url_encode(crypto::as_bytes(kHeader)) + "." + b64url_encode(crypto::as_bytes(body));
  // The MAC covers "header.payload" without the second dot, so it must be computed before that dot
  // is appended; verify_hs256 hashes the same span.
  const auto mac = crypto::hmac_sha256(key, token);
  token += ".";
  token += b64url_encode(mac);
  return token;
}

std::expected<TokenClaims, std::string> verify_hs256(std::string_view token, crypto::ByteView key,
                                                     std::uint64_t now) {
  if (key.size() < kMinKeyLength) return std::unexpected("InvalidKeyLength: the key is shorter than 12 bytes");
  if (token.size() > kMaxTokenLength) return std::unexpected("InvalidToken: token too long");
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::unexpected("InvalidToken: not three parts");
  const auto second = token.find('.', first + 1);
  // Exactly two dots are allowed; a third one is refused here and does not end up in the signature
  // part.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::unexpected("InvalidToken: not three parts");
  }
  const std::string_view header_part = token.substr(0, first);
  if (header_part.size() > kMaxHeaderLength) return std::unexpected("InvalidToken: header too long");
  const std::string_view payload_part = token.substr(first + 1, second - first - 1);
  const std::string_view signature_part = token.substr(second + 1);

  auto header_text = b64url_decode(header_part);
  if (!header_text) return std::unexpected(header_text.error());
  auto header = json::parse(*header_text);
  if (!header || !header->is_object()) return std::unexpected("InvalidToken: header is not a JSON object");
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return std::unexpected("InvalidToken: header without alg");
  // The algorithm is fixed by this code and not chosen by the token: a header that says "none" or
  // "RS256" stops here, whatever its signature.
  if (alg->get<std::string>() != "HS256") return std::unexpected("InvalidAlgorithm");

  auto signature = b64url_decode(signature_part);
  if (!signature) return std::unexpected(signature.error());
  // Hashes the encoded text exactly as received. Decoding and serialising it again could change
  // spacing or key order and so change the MAC.
  const auto mac = crypto::hmac_sha256(key, token.substr(0, second));
  // The sizes are compared first because CRYPTO_memcmp reads mac.size() bytes from both buffers.
  if (signature->size() != mac.size() || CRYPTO_memcmp(signature->data(), mac.data(), mac.size()) != 0) {
    return std::unexpected("InvalidSignature");
  }

  auto payload_text = b64url_decode(payload_part);
  if (!payload_text) return std::unexpected(payload_text.error());
  auto payload = json::parse(*payload_text);
  if (!payload || !payload->is_object()) return std::unexpected("InvalidToken: payload is not a JSON object");

  TokenClaims claims;
  // Each slot points into claims, so one loop fills all three times; a claim missing from the
  // payload leaves its slot empty.
  for (auto [name, slot] : {std::pair{"iat", &claims.iat}, {"nbf", &claims.nbf}, {"exp", &claims.exp}}) {
    auto value = seconds(*payload, name);
    if (!value) return std::unexpected(value.error());
    *slot = *value;
  }
  if (auto sub = payload->find("sub"); sub != payload->end()) {
    if (!sub->is_string()) return std::unexpected("InvalidToken: claim sub is not a string");
    claims.sub = sub->get<std::string>();
  }
  // The first comparison with now keeps the unsigned subtraction from wrapping when the clock
  // value is 900 or less. With now = 10000, an exp of 9100 still passes and 9099 is expired. A
  // token without exp does not expire.
  if (claims.exp && now > kTokenLeewaySecs && *claims.exp < now - kTokenLeewaySecs) {
    return std::unexpected("ExpiredSignature");
  }
  // The leeway is inclusive here too: with now = 10000, an nbf or iat of 10900 passes and 10901 is
  // refused.
  if (claims.nbf && *claims.nbf > now + kTokenLeewaySecs) return std::unexpected("ImmatureSignature");
  if (claims.iat && *claims.iat > now + kTokenLeewaySecs) return std::unexpected("InvalidIssuedAt");
  return claims;
}

}  // namespace olv::dashboard_server::utils
