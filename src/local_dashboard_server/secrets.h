// The local dashboard's two per-installation secrets, each 32 random bytes in
// a user-only file of the per-user data folder, drawn at the first start and
// the same at every later one: the key that signs its login tokens and the
// local account's password. Neither is compiled in or logged.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crypto/aead.h"

namespace olv::local_dashboard_server {

inline constexpr std::string_view kJwtKeyFile = "local_dashboard_jwt.key";
inline constexpr std::string_view kPasswordKeyFile = "local_dashboard_password.key";

// The HS256 signing key of the local dashboard's login tokens.
std::expected<crypto::AeadKey, std::string> local_dashboard_jwt_key(const std::filesystem::path& data_dir);

// The local account's password: the unpadded base64url text of the bytes
// (43 characters).
std::expected<std::string, std::string> local_dashboard_password(const std::filesystem::path& data_dir);

}  // namespace olv::local_dashboard_server
