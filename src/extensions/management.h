#pragma once

// The routines that change what is installed under the extensions root and
// then rebuild the registry from disk. One lock serialises every change of
// the extensions folder (installs, uninstalls, developer installs, refreshes).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "src/extensions/extension_manager.h"
#include "src/extensions/install_request.h"
#include "src/extensions/package.h"
#include "src/state/slots.h"

namespace olv::extensions {

// Held by every routine below while it works on the extensions folder.
std::recursive_mutex& extensions_folder_lock();

// Rediscovers the root and replaces the registry's table as a whole; on a
// discovery failure the table stays as it was.
std::expected<void, std::string> refresh_extensions_internal(const state::ExtensionManagerSlot& manager);

// Bounds of one payload download: its size on disk, and the slowest transfer
// that counts as alive (a host that sends headers and then nothing fails
// after `low_speed_seconds`).
struct PayloadLimits {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  long low_speed_bytes_per_second = kPackageHostLowSpeedBytesPerSecond;
  long low_speed_seconds = kPackageHostLowSpeedSeconds;
};

// A dashboard package downloaded, verified, extracted and checked in a staging
// folder inside the extensions root, not yet moved into place. Dropping it
// removes the staging folder.
class PreparedDashboardExtension {
 public:
  PreparedDashboardExtension(PreparedDashboardExtension&&) noexcept;
  PreparedDashboardExtension& operator=(PreparedDashboardExtension&&) noexcept;
  ~PreparedDashboardExtension();

  const DashboardExtensionInstallRequest& request() const { return request_; }

 private:
  friend std::expected<PreparedDashboardExtension, std::string> prepare_dashboard_extension(
      const state::ExtensionManagerSlot&, const DashboardExtensionInstallRequest&, const PayloadLimits&);
  friend std::expected<ExtensionInfo, std::string> install_prepared_dashboard_extension(
      const state::ExtensionManagerSlot&, PreparedDashboardExtension);
  PreparedDashboardExtension() = default;

  DashboardExtensionInstallRequest request_;
  std::filesystem::path root_;
  std::filesystem::path staging_;  // removed on destruction unless empty
  std::filesystem::path folder_;   // the checked extension folder inside it
  std::string id_;
};

// Everything of an installation that needs no lock: the download (streamed to
// disk while hashed), the digest check, extraction and the manifest checks.
std::expected<PreparedDashboardExtension, std::string> prepare_dashboard_extension(
    const state::ExtensionManagerSlot& manager, const DashboardExtensionInstallRequest& request,
    const PayloadLimits& limits = {});

// Swaps a prepared extension into place and refreshes, under the extensions
// folder lock.
std::expected<ExtensionInfo, std::string> install_prepared_dashboard_extension(
    const state::ExtensionManagerSlot& manager, PreparedDashboardExtension prepared);

// Prepares and installs one dashboard extension.
std::expected<ExtensionInfo, std::string> install_dashboard_extension_internal(
    const state::ExtensionManagerSlot& manager, const DashboardExtensionInstallRequest& request,
    const PayloadLimits& limits = {});

// Removes the staging folders that an installation stopped by the end of the
// process left in the root. Run at start-up, before anything installs.
void remove_stale_staging_folders(const std::filesystem::path& root);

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
