#pragma once

// A 32-byte key kept in a file of its own, user-only (0600): drawn at random
// on first use and the same at every later start.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/crypto/aead.h"

namespace olv::crypto {

// Reads the key from `file`, or creates it there. `name` names the key in the
// failure texts ("Cannot read the <name> <file>: …"). A file that is not
// exactly 32 bytes long is an error, never silently replaced (that would lose
// what the key protects); a file readable by others is narrowed to 0600. Of
// two first uses at once, both end with the same key.
std::expected<AeadKey, std::string> load_or_create_key_file(const std::filesystem::path& file, std::string_view name);

}  // namespace olv::crypto
