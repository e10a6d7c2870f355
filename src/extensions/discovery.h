#pragma once

// Where extensions live and how the extensions root is scanned.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/extensions/extension_manager.h"

namespace olv::state {
class Host;
}

namespace olv::extensions {

// The application data folder joined with "extensions"; not created here.
std::expected<std::filesystem::path, std::string> extension_root(const state::Host& host);

// Why an entry of the root cannot be followed: `text` names the local paths
// (for the application and its log); `without_paths` names the entry by its
// name under the root and a developer's source folder not at all, for
// answers over HTTP.
struct MountError {
  std::string text;
  std::string without_paths;
};

// The source folder of a developer mount: none for an ordinary entry, the
// canonical source folder for a link or a folder holding nothing but the
// marker ".olv-dev-source", or what went wrong.
std::expected<std::optional<std::filesystem::path>, MountError> developer_source_path(
    const std::filesystem::path& entry);

// One entry of the root as the scan reads it: none when it is no extension
// (not a folder, or a folder without a manifest), the extension, or the text
// of why it is broken.
std::expected<std::optional<LoadedExtension>, std::string> load_extension_entry(const std::filesystem::path& entry);

// Scans the root into a complete map of valid extensions. All or nothing: the
// first broken extension (unreadable or invalid manifest, duplicate id,
// broken developer mount) fails the scan with its text. A missing root gives
// an empty map; entries that are not extensions are skipped silently.
std::expected<ExtensionMap, std::string> discover_extensions(const std::filesystem::path& root);

// As discover_extensions, but a broken extension is left out and its text
// handed to `skipped`; only a root that cannot be listed fails.
std::expected<ExtensionMap, std::string> discover_extensions_skipping_broken(
    const std::filesystem::path& root, const std::function<void(const std::string&)>& skipped);

}  // namespace olv::extensions
