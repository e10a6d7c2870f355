#include "src/dashboard_commands/dashboard_extension_sync.h"

#include <algorithm>

#include "platform/log/log.h"

namespace olv::dashboard_commands {

namespace {

constexpr std::string_view kTarget = "extensions::dashboard_sync";

// Stands in when the state holds no registry.
class NoExtensions final : public DashboardExtensions {
 public:
  std::optional<InstallType> loaded(std::string_view) const override { return std::nullopt; }
  std::expected<void, std::string> uninstall(std::string_view) override {
    return std::unexpected(std::string("the extension registry is not available"));
  }
  std::expected<std::unique_ptr<PreparedInstall>, std::string> prepare(const DashboardExtensionInstallRequest&) override {
    return nullptr;
  }
  std::expected<void, std::string> install(const DashboardExtensionInstallRequest&,
                                           std::unique_ptr<PreparedInstall>) override {
    return std::unexpected(std::string("the extension registry is not available"));
  }
};

bool complete(const high_level_objects::ExtensionHighLevel& e) {
  return !e.id.empty() && !e.extension_id.empty() && !e.payload_url.empty() && !e.payload_sha256.empty();
}

DashboardExtensionInstallRequest install_request(const high_level_objects::ExtensionHighLevel& e) {
  return {e.id,
          e.extension_id,
          e.name.empty() ? e.extension_id : e.name,
          e.version,
          e.package_url.empty() ? std::nullopt : std::optional<std::string>(e.package_url),
          e.payload_url,
          e.payload_sha256};
}

}  // namespace

std::set<std::string> accessible_dashboard_extension_ids(
    const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot) {
  std::set<std::string> ids;
  for (const auto& w : snapshot.workspaces)
    for (const auto& g : w.groups)
      for (const auto& e : g.extensions) ids.insert(e.id);
  return ids;
}

PreparedInstalls prepare_dashboard_extension_installs(
    DashboardExtensions* registry, const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot,
    const std::vector<AutoInstalledDashboardExtension>& previous) {
  PreparedInstalls prepared;
  if (!registry) return prepared;
  const auto accessible = accessible_dashboard_extension_ids(snapshot);
  for (const auto& [key, e] : snapshot.extension_id_mapping) {
    if (!e.auto_install || !accessible.contains(e.id) || !complete(e) || prepared.contains(e.id)) continue;
    const bool listed = std::any_of(previous.begin(), previous.end(), [&](const AutoInstalledDashboardExtension& a) {
      return a.dashboard_extension_id == e.id;
    });
    if (listed || registry->loaded(e.extension_id)) continue;
    prepared.emplace(e.id, registry->prepare(install_request(e)));
  }
  return prepared;
}

std::vector<AutoInstalledDashboardExtension> sync_dashboard_extensions_from_resources(
    DashboardExtensions* registry, const high_level_objects::GetAvailableResourcesReplyHighLevel& snapshot,
    const std::vector<AutoInstalledDashboardExtension>& previous, PreparedInstalls prepared) {
  NoExtensions none;
  DashboardExtensions& r = registry ? *registry : none;
  const auto accessible = accessible_dashboard_extension_ids(snapshot);
  std::vector<AutoInstalledDashboardExtension> next;

  for (const auto& entry : previous) {
    if (accessible.contains(entry.dashboard_extension_id)) {
      next.push_back(entry);
      continue;
    }
    const auto type = r.loaded(entry.extension_id);
    if (!type || *type == InstallType::developer) continue;
    if (auto removed = r.uninstall(entry.extension_id); removed) {
      log::info(kTarget, "removed dashboard extension after access was removed dashboard_extension_id={} extension_id={}",
                entry.dashboard_extension_id, entry.extension_id);
    } else {
      log::error(kTarget,
                 "failed to remove dashboard extension after access was removed dashboard_extension_id={} "
                 "extension_id={} detail={}",
                 entry.dashboard_extension_id, entry.extension_id, removed.error());
    }
    if (r.loaded(entry.extension_id)) next.push_back(entry);  // tried again next time
  }

  for (const auto& [key, e] : snapshot.extension_id_mapping) {
    if (!e.auto_install || !accessible.contains(e.id)) continue;
    const bool listed = std::any_of(next.begin(), next.end(), [&](const AutoInstalledDashboardExtension& a) {
      return a.dashboard_extension_id == e.id;
    });
    if (listed || r.loaded(e.extension_id)) continue;
    if (!complete(e)) {
      log::error(kTarget,
                 "skipping auto-install for incomplete dashboard extension metadata dashboard_extension_id={} "
                 "extension_id={}",
                 e.id, e.extension_id);
      continue;
    }
    std::expected<void, std::string> installed;
    if (auto it = prepared.find(e.id); it == prepared.end()) {
      installed = r.install(install_request(e), nullptr);
    } else if (!it->second) {
      installed = std::unexpected(std::move(it->second.error()));
    } else {
      installed = r.install(install_request(e), std::move(*it->second));
    }
    if (installed) {
      log::info(kTarget, "auto-installed dashboard extension dashboard_extension_id={} extension_id={}", e.id,
                e.extension_id);
      next.push_back({e.id, e.extension_id});
    } else {
      log::error(kTarget, "failed to auto-install dashboard extension dashboard_extension_id={} extension_id={} detail={}",
                 e.id, e.extension_id, installed.error());
    }
  }
  return next;
}

}  // namespace olv::dashboard_commands
