#pragma once

// What one native call of an extension runs, as the registry holds it: read
// when the call is accepted, and again when its turn to start comes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "src/extensions/extension_manager.h"

namespace olv::extensions {

struct NativeTarget {
  std::filesystem::path folder;  // the extension's installed_path
  ExtensionNativeBinary binary;
  std::uint64_t installation = 0;
};

// The binary that runs `function` of the extension, after the checks of the
// permission, the native section, the platform and the protocol. With
// `installation` (a call that was accepted earlier) the extension must still
// be that installation: else "extension '{}' was uninstalled" or "extension
// '{}' was replaced"; without it an unknown id is "extension not found: {}".
std::expected<NativeTarget, std::string> native_target(const ExtensionManager& registry, const std::string& id,
                                                       const std::string& function,
                                                       std::optional<std::uint64_t> installation = std::nullopt);

}  // namespace olv::extensions
