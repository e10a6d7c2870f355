#pragma once

// Stand-in for the extension registry until its module lands; that module
// then defines olv::extensions::ExtensionManager (default: no root, no server
// address, no extensions) and slots.h includes its header instead.

#include <filesystem>
#include <optional>
#include <string>

namespace olv::extensions {

struct ExtensionManager {
  std::optional<std::filesystem::path> root;
  std::optional<std::string> server_base_url;
};

}  // namespace olv::extensions
