#pragma once

// The running platform as native binaries name it, and the checks of a
// manifest's native programs against it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/extensions/manifest.h"

namespace olv::extensions {

// The operating system and processor of this build, and the system alone.
inline constexpr std::string_view kRuntimeTarget = "linux-x86_64";
inline constexpr std::string_view kRuntimeOs = "linux";

// True when the list is empty or names this build's target or system.
bool fits_runtime_platform(const std::vector<std::string>& targets);

// The first binary, in manifest order, that exposes the function and fits
// this platform; none when no binary qualifies.
std::optional<ExtensionNativeBinary> pick_native_binary(const std::vector<ExtensionNativeBinary>& binaries,
                                                        std::string_view function);

// The problems with the native program files of the folder's manifest that
// this platform would run, one message per binary at most; empty when all are
// present. Never fails, changes nothing.
std::vector<std::string> validate_native_assets(const std::filesystem::path& folder, const ExtensionManifest& manifest);

}  // namespace olv::extensions
