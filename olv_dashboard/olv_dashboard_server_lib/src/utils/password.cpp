#include "olv_dashboard/olv_dashboard_server_lib/src/utils/password.h"

#include <argon2.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/crypto/random.h"

namespace olv::dashboard_server::utils {

namespace {

constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kHashLength = 32;

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool is_decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_b64(std::string_view text) {
  if (text.size() % 4 == 1) return false;
  for (char c : text) {
    if (!is_b64_char(c)) return false;
  }
  return true;
}

}  // namespace

StatusOr<std::string> hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltLength> salt{};
  crypto::random_bytes(salt);
  std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltLength, kHashLength, Argon2_id), '\0');
  const int rc = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                       salt.size(), kHashLength, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) {
    return fail(StatusCode::Internal, std::string("hash_password_error: ") + argon2_error_message(rc));
  }
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*][$<salt>[$<hash>]]
std::expected<void, std::string> parse_phc(std::string_view stored) {
  if (stored.empty() || stored.front() != '$') return std::unexpected("password hash string missing field");
  const auto parts = split(stored.substr(1), '$');
  std::size_t i = 0;
  const std::string_view id = parts[i++];
  if (id.empty() || id.size() > 32) return std::unexpected("password hash string invalid algorithm identifier");
  for (char c : id) {
    if (!is_id_char(c)) return std::unexpected("password hash string invalid algorithm identifier");
  }
  if (i < parts.size() && parts[i].starts_with("v=")) {
    if (!is_decimal(parts[i].substr(2))) return std::unexpected("password hash string invalid version");
    ++i;
  }
  if (i < parts.size() && parts[i].find('=') != std::string_view::npos) {
    for (std::string_view param : split(parts[i], ',')) {
      const auto eq = param.find('=');
      if (eq == std::string_view::npos || eq == 0) return std::unexpected("password hash string invalid parameter");
      for (char c : param.substr(0, eq)) {
        if (!is_id_char(c)) return std::unexpected("password hash string invalid parameter");
      }
      if (param.substr(eq + 1).empty()) return std::unexpected("password hash string invalid parameter value");
    }
    ++i;
  }
  if (i < parts.size()) {
    if (parts[i].empty() || !is_b64(parts[i])) return std::unexpected("salt invalid: not unpadded base64");
    ++i;
  }
  if (i < parts.size()) {
    if (parts[i].empty() || !is_b64(parts[i])) return std::unexpected("output invalid: not unpadded base64");
    ++i;
  }
  if (i != parts.size()) return std::unexpected("password hash string has trailing fields");
  return {};
}

std::expected<void, std::string> verify_phc(std::string_view password, std::string_view stored) {
  if (auto parsed = parse_phc(stored); !parsed) return parsed;
  argon2_type type;
  if (stored.starts_with("$argon2id$")) {
    type = Argon2_id;
  } else if (stored.starts_with("$argon2i$")) {
    type = Argon2_i;
  } else if (stored.starts_with("$argon2d$")) {
    type = Argon2_d;
  } else {
    return std::unexpected("unsupported password hash algorithm");
  }
  const std::string encoded(stored);  // the library wants a terminated string
  const int rc = argon2_verify(encoded.c_str(), password.data(), password.size(), type);
  if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
  return {};
}

StatusOr<bool> verify_password(std::string_view password, std::string_view stored) {
  if (auto parsed = parse_phc(stored); !parsed) {
    return fail(StatusCode::Internal, "stored_password_hash_invalid: " + parsed.error());
  }
  return verify_phc(password, stored).has_value();
}

std::string generate_account_code() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string code;
  code.reserve(32);
  std::array<std::uint8_t, 64> pool{};
  while (code.size() < 32) {
    crypto::random_bytes(pool);
    for (std::uint8_t b : pool) {
      // 248 = 4 * 62: dropping larger bytes keeps every character equally likely.
      if (b < 248 && code.size() < 32) code += kAlphabet[b % 62];
    }
  }
  return code;
}

}  // namespace olv::dashboard_server::utils
