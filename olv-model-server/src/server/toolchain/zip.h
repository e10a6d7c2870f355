#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "olv-model-server/src/error.h"

namespace olv::model_server {

// Fetches the archive at `address` into "{name}.zip" inside `destination`
// (three attempts, pausing 2 s and 4 s), checks it against the pinned
// SHA-256 (hex), unpacks it there and deletes the archive file. An address
// ending in ".tar.gz" is a gzip-compressed tar archive, any other a ZIP
// archive. Refused before any request: an address without a pinned digest,
// and plain http to anything but a loopback host. A kept archive that matches
// the pin and reads as ZIP is unpacked without a download.
std::expected<void, ModelServerError> download_and_extract_zip(std::string_view address,
                                                               const std::filesystem::path& destination,
                                                               std::string_view name, std::string_view sha256_hex);

}  // namespace olv::model_server
