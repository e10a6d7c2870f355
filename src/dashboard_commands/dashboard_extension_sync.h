#pragma once

// Bringing the extensions a dashboard distributes for automatic installation
// in line with what the user may now use. The extension registry is reached
// through the narrow DashboardExtensions interface below; the application
// state holds its registry's (AppState::dashboard_extensions).

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/dashboard_commands/synced_state.h"
#include "src/high_level_objects/views.h"

namespace olv::dashboard_commands {

struct DashboardExtensionInstallRequest {
  std::string dashboard_extension_id;
  std::string extension_id;
  std::string name;
  std::string version;
  std::optional<std::string> package_url;
  std::string payload_url;
  std::string payload_sha256;
  friend bool operator==(const DashboardExtensionInstallRequest&, const DashboardExtensionInstallRequest&) = default;
};

enum class InstallType { installed, developer };

// A payload fetched and checked ahead of its installation; dropping it
// discards it.
class PreparedInstall {
 public:
  virtual ~PreparedInstall() = default;
};

// What the synchronisation needs of the extension registry. Each operation
// takes the registry's locks itself.
class DashboardExtensions {
 public:
  virtual ~DashboardExtensions() = default;
  // None when no extension of this id is loaded.
  virtual std::optional<InstallType> loaded(std::string_view extension_id) const = 0;
  virtual std::expected<void, std::string> uninstall(std::string_view extension_id) = 0;
  // The slow part of an installation (download and checks), which takes no
  // lock of the synchronisation's; none when there is nothing to do ahead.
  virtual std::expected<std::unique_ptr<PreparedInstall>, std::string> prepare(
      const DashboardExtensionInstallRequest& request) = 0;
  // Installs what `prepared` holds, or, given none, does the whole work.
  virtual std::expected<void, std::string> install(const DashboardExtensionInstallRequest& request,
                                                   std::unique_ptr<PreparedInstall> prepared) = 0;
};

// Payloads prepared for a synchronisation, or why one could not be, by
// dashboard extension id.
using PreparedInstalls = std::map<std::string, std::expected<std::unique_ptr<PreparedInstall>, std::string>>;

// The ids of the extensions that some group of some workspace lists.
std::set<std::string> accessible_dashboard_extension_ids(
    const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot);

// Fetches and checks the payloads that a synchronisation of `snapshot` over
// `previous` would install, so that the synchronisation itself only moves
// them in. A payload that fails here is not tried again by the
// synchronisation, which logs its failure.
PreparedInstalls prepare_dashboard_extension_installs(
    DashboardExtensions* registry, const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot,
    const std::vector<AutoInstalledDashboardExtension>& previous);

// Removes the auto-installed extensions whose access was lost, installs the
// newly accessible ones marked for automatic installation (from `prepared`
// where it holds them), and answers the new auto-installed list. Never fails:
// each failure is logged and the work goes on. Without a registry nothing
// counts as loaded and every installation fails.
std::vector<AutoInstalledDashboardExtension> sync_dashboard_extensions_from_resources(
    DashboardExtensions* registry, const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot,
    const std::vector<AutoInstalledDashboardExtension>& previous, PreparedInstalls prepared = {});

}  // namespace olv::dashboard_commands
