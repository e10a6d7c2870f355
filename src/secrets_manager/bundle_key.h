// The 32-byte key of the sealed login bundle: drawn at random on first use,
// kept user-only (0600) in the data folder and the same at every later start.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/crypto/aead.h"
#include "src/state/host.h"

namespace olv::secrets_manager {

inline constexpr std::string_view kBundleKeyFile = "secrets.key";

// Reads the key from `file`, or creates it there. A file that is not exactly
// 32 bytes long is an error, never silently replaced (that would discard the
// stored logins); a file readable by others is narrowed to 0600.
std::expected<crypto::AeadKey, std::string> load_or_create_bundle_key(const std::filesystem::path& file);

// The key in the host's data folder.
std::expected<crypto::AeadKey, std::string> bundle_key(const state::Host& host);

}  // namespace olv::secrets_manager
