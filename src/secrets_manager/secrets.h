// The user's dashboard logins, one per dashboard address, kept as one sealed
// bundle: a compact binary form (LEB128 lengths) under ChaCha20-Poly1305.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "platform/crypto/aead.h"
#include "platform/crypto/bytes.h"
#include "platform/json/fields.h"

namespace olv::secrets_manager {

// Dashboard credentials stored under a server URL.
struct DashboardLogin {
  std::string username;
  std::string password;

  static constexpr json::Form kJsonForm{.name = "DashboardLogin"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("username", r.username);
    f("password", r.password);
  }

  friend bool operator==(const DashboardLogin&, const DashboardLogin&) = default;
};

// Encrypted secret bundle persisted by the app. Keys are URL serialisations,
// so address texts that serialise alike name one login.
struct Secrets {
  std::map<std::string, DashboardLogin> dashboard_logins;

  static constexpr json::Form kJsonForm{.name = "Secrets", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("dashboard_logins", r.dashboard_logins);
  }

  friend bool operator==(const Secrets&, const Secrets&) = default;
};

json::Status read_json(json::Node n, DashboardLogin& out);
json::Ordered write_json(const DashboardLogin& login);
json::Status read_json(json::Node n, Secrets& out);
json::Ordered write_json(const Secrets& secrets);

// The plaintext: the login count, then per login the URL, user name and
// password, each a LEB128 byte length and its UTF-8 bytes.
crypto::Bytes encode_plaintext(const Secrets& secrets);
// Bytes after the last login are ignored; a URL met twice keeps the later
// login. Fails on early end, an overlong varint, bad UTF-8 or a bad URL.
std::expected<Secrets, std::string> decode_plaintext(crypto::ByteView bytes);

// nonce (12) || ciphertext || tag (16), with a fresh nonce each time.
std::expected<crypto::Bytes, std::string> wrap(const Secrets& secrets, const crypto::AeadKey& key);
// "ciphertext too short", "decryption error: ..." or the decoder's text.
std::expected<Secrets, std::string> unwrap(crypto::ByteView sealed, const crypto::AeadKey& key);

}  // namespace olv::secrets_manager
