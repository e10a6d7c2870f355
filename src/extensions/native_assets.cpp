/*
 * Chooses the native binary that serves a function on this platform, and reports binaries whose
 * program file is absent or not a regular file. Both go through fits_runtime_platform, so a binary
 * that could not be picked here raises no problem. The check only reads file status and builds
 * messages, and starts nothing.
 */
#include "src/extensions/native_assets.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "platform/log/log.h"

namespace olv::extensions {
namespace {
constexpr std::string_view kLog = "extensions::native";
}

bool fits_runtime_platform(const std::vector<std::string>& targets) {
  return targets.empty() || std::any_of(targets.begin(), targets.end(), [](const std::string& t) {
           return t == kRuntimeTarget || t == kRuntimeOs;
         });
}

std::optional<ExtensionNativeBinary> pick_native_binary(const std::vector<ExtensionNativeBinary>& binaries,
                                                        std::string_view function) {
  // Both conditions must hold for the same entry. If the first binary lists "scan" for another
  // system and the second lists it for "linux", the first is passed over and the second is
  // returned, as a copy.
  for (const auto& b : binaries) {
    if (std::find(b.functions.begin(), b.functions.end(), function) == b.functions.end()) continue;
    if (fits_runtime_platform(b.targets)) return b;
  }
  return std::nullopt;
}

std::vector<std::string> validate_native_assets(const std::filesystem::path& folder, const ExtensionManifest& manifest) {
  std::vector<std::string> problems;
  if (!manifest.native) {
    log::info(kLog, "extension manifest has no native assets to validate extension_id={}", manifest.id);
    return problems;
  }
  for (const auto& b : manifest.native->binaries) {
    if (!fits_runtime_platform(b.targets)) {
      log::info(kLog, "skipping native binary asset validation for non-runtime target binary_id={} runtime_target={}",
                b.id, kRuntimeTarget);
      continue;
    }
    const std::filesystem::path file = folder / b.path;
    log::info(kLog, "checking extension native binary asset binary_id={} path={}", b.id, file.string());
    std::error_code ec;
    // Passing ec keeps a failed lookup from throwing; such a failure is reported below as a
    // missing file. Symbolic links are followed, so a link to a regular file passes and a dangling
    // one counts as missing.
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
      log::info(kLog, "extension native binary file is missing binary_id={} path={}", b.id, file.string());
      problems.push_back(fmt::format("native binary '{}' file does not exist at '{}'", b.id, b.path));
    } else if (!std::filesystem::is_regular_file(status)) {
      log::info(kLog, "extension native binary path is not a file binary_id={} path={}", b.id, file.string());
      problems.push_back(fmt::format("native binary '{}' path is not a file: '{}'", b.id, b.path));
    } else {
      log::info(kLog, "extension native binary file exists binary_id={} path={}", b.id, file.string());
    }
  }
  return problems;
}

}  // namespace olv::extensions
