#include "src/dashboard_commands/synced_state.h"

#include "platform/crypto/hex.h"
#include "platform/log/log.h"
#include "src/high_level_objects/views_text.h"

namespace olv::dashboard_commands {

namespace {

constexpr std::string_view kSealedPrefix = "sealed:v1:";
constexpr std::string_view kAad = "dashboard_synced_state.apiKey";

crypto::ByteView bytes_of(std::string_view s) {
  return crypto::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The record's compact text; the stored form leaves out an id it lacks and
// seals keys through `rewrite`.
std::string row_text(const DashboardSyncedState& s, bool stored, const high_level_objects::ApiKeyRewrite* rewrite) {
  std::string out;
  out.reserve(1 << 16);
  out.push_back('{');
  if (s.id) {
    out.append("\"id\":");
    json::append_string(out, *s.id);
    out.push_back(',');
  } else if (!stored) {
    out.append("\"id\":null,");
  }
  out.append("\"dashboardUrl\":");
  json::append_string(out, s.dashboard_url);
  out.append(",\"dashboardName\":");
  json::append_string(out, s.dashboard_name);
  out.append(",\"state\":");
  high_level_objects::append_text(out, s.state, rewrite);
  out.append(",\"autoInstalledDashboardExtensions\":");
  out.append(json::dump(json::to_ordered(s.auto_installed_dashboard_extensions)));
  out.push_back('}');
  return out;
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

std::string to_text(const DashboardSyncedState& s) { return row_text(s, false, nullptr); }

std::string to_stored(const DashboardSyncedState& s, const crypto::AeadKey& key) {
  const high_level_objects::ApiKeyRewrite seal = [&](std::string_view text) {
    const auto sealed = crypto::aead_seal(key, bytes_of(text), bytes_of(kAad));
    return std::string(kSealedPrefix) + crypto::to_hex(sealed);
  };
  return row_text(s, true, &seal);
}

std::expected<DashboardSyncedState, std::string> from_stored(json::Node row, const crypto::AeadKey& key) {
  auto state = json::read<DashboardSyncedState>(row);
  if (!state) return std::unexpected(state.error().message());
  high_level_objects::rewrite_api_keys(state->state, [&](std::string_view stored) {
    if (!stored.starts_with(kSealedPrefix)) return std::string(stored);  // a plain key reads as it is
    auto raw = crypto::from_hex(stored.substr(kSealedPrefix.size()));
    std::optional<crypto::Bytes> opened;
    if (raw) opened = crypto::aead_open(key, *raw, bytes_of(kAad));
    if (!opened) {
      log::warn("dashboard_commands::synced_state", "a stored dashboard API key could not be opened; it reads as empty");
      return std::string();
    }
    return std::string(opened->begin(), opened->end());
  });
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
