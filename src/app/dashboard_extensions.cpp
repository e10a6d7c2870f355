/*
 * Adapts the extension registry to the interface that the dashboard synchronisation calls. An
 * install can take one step, or two: prepare returns an opaque package, which the caller later
 * hands back to install. Errors pass through as the registry's own text.
 */
#include "src/app/dashboard_extensions.h"

#include <memory>
#include <string>

#include "src/dashboard_commands/dashboard_extension_sync.h"
#include "src/extensions/management.h"

namespace olv::app {
namespace {

// Carries the registry's prepared package through the synchronisation, which sees only the base
// type.
struct Prepared final : dashboard_commands::PreparedInstall {
  explicit Prepared(extensions::PreparedDashboardExtension e) : extension(std::move(e)) {}
  extensions::PreparedDashboardExtension extension;
};

// The fields are matched by position, so their order here must follow the registry's request type.
extensions::DashboardExtensionInstallRequest request_of(const dashboard_commands::DashboardExtensionInstallRequest& r) {
  return {r.dashboard_extension_id, r.extension_id, r.name, r.version, r.package_url, r.payload_url, r.payload_sha256};
}

// The synchronisation's view of the registry: every change goes through the
// registry's own routines, which take the extensions-folder lock.
class RegistryDashboardExtensions final : public dashboard_commands::DashboardExtensions {
 public:
  explicit RegistryDashboardExtensions(state::ExtensionManagerSlot manager) : manager_(std::move(manager)) {}

  // The read guard lasts until the return, and the answer is a plain enum value, so nothing refers
  // to the registry's map after the lock is released. Any type other than Developer counts as
  // installed.
  std::optional<dashboard_commands::InstallType> loaded(std::string_view extension_id) const override {
    auto registry = manager_->read();
    auto it = registry->extensions.find(std::string(extension_id));
    if (it == registry->extensions.end()) return std::nullopt;
    return it->second.install_type == extensions::ExtensionInstallType::Developer
               ? dashboard_commands::InstallType::developer
               : dashboard_commands::InstallType::installed;
  }

  std::expected<void, std::string> uninstall(std::string_view extension_id) override {
    return extensions::uninstall_extension_internal(manager_, std::string(extension_id));
  }

  std::expected<std::unique_ptr<dashboard_commands::PreparedInstall>, std::string> prepare(
      const dashboard_commands::DashboardExtensionInstallRequest& r) override {
    auto prepared = extensions::prepare_dashboard_extension(manager_, request_of(r));
    if (!prepared) return std::unexpected(prepared.error());
    return std::make_unique<Prepared>(std::move(*prepared));
  }

  std::expected<void, std::string> install(const dashboard_commands::DashboardExtensionInstallRequest& r,
                                           std::unique_ptr<dashboard_commands::PreparedInstall> ready) override {
    // A null ready selects the one-step install from the request; otherwise r is not used, since
    // the package holds what is needed. The cast is unchecked: ready must come from this class's
    // prepare. Its content is moved out, so it serves for one install.
    auto installed = ready ? extensions::install_prepared_dashboard_extension(
                                 manager_, std::move(static_cast<Prepared&>(*ready).extension))
                           : extensions::install_dashboard_extension_internal(manager_, request_of(r));
    // Only success or the error text goes back; a value the registry returns is dropped.
    if (!installed) return std::unexpected(installed.error());
    return {};
  }

 private:
  state::ExtensionManagerSlot manager_;
};

}  // namespace

std::shared_ptr<dashboard_commands::DashboardExtensions> registry_dashboard_extensions(
    state::ExtensionManagerSlot manager) {
  return std::make_shared<RegistryDashboardExtensions>(std::move(manager));
}

}  // namespace olv::app
