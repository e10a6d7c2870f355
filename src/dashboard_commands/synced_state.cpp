#include "src/dashboard_commands/synced_state.h"

#include "platform/crypto/hex.h"
#include "platform/log/log.h"

namespace olv::dashboard_commands {

namespace {

constexpr std::string_view kSealedPrefix = "sealed:v1:";
constexpr std::string_view kAad = "dashboard_synced_state.apiKey";

crypto::ByteView bytes_of(std::string_view s) {
  return crypto::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Every "apiKey" text of the snapshot: those of servers and of the
// openAICompatibleAPI download entries of models.
template <class J, class F>
void each_api_key(J& node, const F& f) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it.key() == "apiKey" && it.value().is_string()) {
        f(it.value());
      } else {
        each_api_key(it.value(), f);
      }
    }
  } else if (node.is_array()) {
    for (auto& item : node) each_api_key(item, f);
  }
}

}  // namespace

json::Status read_json(json::Node n, AutoInstalledDashboardExtension& out) {
  return json::Struct("AutoInstalledDashboardExtension")
      .field("dashboardExtensionId", out.dashboard_extension_id)
      .field("extensionId", out.extension_id)
      .defaults()
      .read(n);
}

json::Ordered write_json(const AutoInstalledDashboardExtension& v) {
  return json::ObjectWriter()
      .field("dashboardExtensionId", v.dashboard_extension_id)
      .field("extensionId", v.extension_id)
      .done();
}

json::Status read_json(json::Node n, DashboardSyncedState& out) {
  return json::Struct("DashboardSyncedState")
      .field("id", out.id)
      .field("dashboardUrl", out.dashboard_url)
      .field("dashboardName", out.dashboard_name)
      .field("state", out.state)
      .field("autoInstalledDashboardExtensions", out.auto_installed_dashboard_extensions)
      .defaults()
      .read(n);
}

json::Ordered write_json(const DashboardSyncedState& v) {
  return json::ObjectWriter()
      .field("id", v.id)
      .field("dashboardUrl", v.dashboard_url)
      .field("dashboardName", v.dashboard_name)
      .field("state", v.state)
      .field("autoInstalledDashboardExtensions", v.auto_installed_dashboard_extensions)
      .done();
}

json::Ordered to_stored(const DashboardSyncedState& s, const crypto::AeadKey& key) {
  json::Ordered out = json::to_ordered(s);
  if (!s.id) out.erase("id");
  each_api_key(out["state"], [&](json::Ordered& text) {
    const auto sealed = crypto::aead_seal(key, bytes_of(text.get_ref<const std::string&>()), bytes_of(kAad));
    text = std::string(kSealedPrefix) + crypto::to_hex(sealed);
  });
  return out;
}

std::expected<DashboardSyncedState, std::string> from_stored(json::Value row, const crypto::AeadKey& key) {
  if (row.is_object() && row.contains("state")) {
    each_api_key(row["state"], [&](json::Value& text) {
      std::string_view stored = text.get_ref<const std::string&>();
      if (!stored.starts_with(kSealedPrefix)) return;  // a plain key reads as it is
      auto raw = crypto::from_hex(stored.substr(kSealedPrefix.size()));
      std::optional<crypto::Bytes> opened;
      if (raw) opened = crypto::aead_open(key, *raw, bytes_of(kAad));
      if (!opened) {
        log::warn("dashboard_commands::synced_state", "a stored dashboard API key could not be opened; it reads as empty");
        text = std::string();
        return;
      }
      text = std::string(opened->begin(), opened->end());
    });
  }
  auto state = json::read<DashboardSyncedState>(row);
  if (!state) return std::unexpected(state.error().message());
  return std::move(*state);
}

void describe_synced_state_types(command_bindings::Table& t) {
  using F = command_bindings::TypeDescription::Field;
  constexpr std::string_view kModule = "olv::dashboard_commands::get_and_sync_dashboard";
  t.describe_type({"DashboardSyncedState",
                   " Snapshot of a dashboard and its synced high-level resources.",
                   kModule,
                   {F{"id", "nullable text"}, F{"dashboard_url", "text"}, F{"dashboard_name", "text"},
                    F{"state", "GetAvailableResourcesReplyHighLevel"},
                    F{"auto_installed_dashboard_extensions", "list of AutoInstalledDashboardExtension"}},
                   "camelCase",
                   true});
  t.describe_type({"AutoInstalledDashboardExtension",
                   "",
                   kModule,
                   {F{"dashboard_extension_id", "text"}, F{"extension_id", "text"}},
                   "camelCase",
                   true});
}

}  // namespace olv::dashboard_commands
