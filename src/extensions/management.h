#pragma once

// The routines that change what is installed under the extensions root and
// then rebuild the registry from disk. One lock serialises every change of
// the extensions folder (installs, uninstalls, developer installs, refreshes).

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "src/extensions/extension_manager.h"
#include "src/extensions/install_request.h"
#include "src/state/slots.h"

namespace olv::extensions {

// Held by every routine below while it works on the extensions folder.
std::recursive_mutex& extensions_folder_lock();

// Rediscovers the root and replaces the registry's table as a whole; on a
// discovery failure the table stays as it was.
std::expected<void, std::string> refresh_extensions_internal(const state::ExtensionManagerSlot& manager);

// Downloads, checks, extracts and swaps one dashboard extension into place.
std::expected<ExtensionInfo, std::string> install_dashboard_extension_internal(
    const state::ExtensionManagerSlot& manager, const DashboardExtensionInstallRequest& request);

// Asks the extension's native program to stop (when it offers that), removes
// its mount and refreshes.
std::expected<void, std::string> uninstall_extension_internal(const state::ExtensionManagerSlot& manager,
                                                              const std::string& extension_id);

// Removes one entry directly under the root: a link as a link, a folder whole.
std::expected<void, std::string> uninstall_extension_mount(const std::filesystem::path& root,
                                                           const std::filesystem::path& mount_path,
                                                           const std::string& extension_id);

// Validates a developer's folder, mounts it under the root by a marker file
// and refreshes.
std::expected<ExtensionInfo, std::string> install_developer_extension_from_path(
    const state::ExtensionManagerSlot& manager, const std::string& source_path);

}  // namespace olv::extensions
