/*
 * Resolves an extension id and a function name to the binary that a native call runs. The lookup
 * comes first, then the installation, the permission, the native section, the platform and the
 * protocol, and the first check that fails decides the error text. No lock is taken here, and the
 * entry is used by reference until the return, so the caller must keep the registry unchanged
 * meanwhile.
 */
#include "src/extensions/native_target.h"

#include <fmt/format.h>

#include "src/extensions/native_assets.h"

namespace olv::extensions {

std::expected<NativeTarget, std::string> native_target(const ExtensionManager& registry, const std::string& id,
                                                       const std::string& function,
                                                       std::optional<std::uint64_t> installation) {
  const auto it = registry.extensions.find(id);
  if (it == registry.extensions.end()) {
    if (installation) return std::unexpected(fmt::format("extension '{}' was uninstalled", id));
    return std::unexpected("extension not found: " + id);
  }
  const LoadedExtension& extension = it->second;
  // The id survives a reinstallation, the number does not: a call accepted under 4 fails here once
  // the entry holds 5.
  if (installation && *installation != extension.installation) {
    return std::unexpected(fmt::format("extension '{}' was replaced", id));
  }
  const ExtensionManifest& manifest = extension.manifest;
  if (!manifest.has_permission(kNativeCodePermission)) {
    return std::unexpected(fmt::format("extension '{}' does not have '{}' permission", id, kNativeCodePermission));
  }
  if (!manifest.native) return std::unexpected("native configuration is missing in extension manifest");
  auto binary = pick_native_binary(manifest.native->binaries, function);
  if (!binary) return std::unexpected(fmt::format("native function '{}' is not available for this platform", function));
  if (binary->protocol != default_native_protocol()) {
    return std::unexpected(
        fmt::format("unsupported native protocol '{}'; expected '{}'", binary->protocol, default_native_protocol()));
  }
  return NativeTarget{extension.installed_path, std::move(*binary), extension.installation};
}

}  // namespace olv::extensions
