#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "src/state/slots.h"

namespace olv::extensions {

// Start-up's share: removes staging folders that installations stopped by the
// end of the process left, starts the web server on the root, discovers the
// extensions and stores root, base URL and map in the registry. A server that
// cannot start fails with its text. A broken extension is left out and logged
// at error level, so that one moved developer folder cannot keep the
// application from opening.
std::expected<void, std::string> start_extensions(const std::filesystem::path& root,
                                                  state::ExtensionManagerSlot manager);

}  // namespace olv::extensions
