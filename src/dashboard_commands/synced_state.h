#pragma once

// A dashboard's synchronised state: one app-database row per dashboard
// address with its last converted snapshot, its name and the extensions the
// synchronisation installed by itself. API keys inside the snapshot are kept
// sealed at rest (ChaCha20-Poly1305 with the installation's key) and opened
// when the row is read.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/aead.h"
#include "platform/json/fields.h"
#include "src/command_bindings/table.h"
#include "src/high_level_objects/views.h"

namespace olv::dashboard_commands {

inline constexpr std::string_view kSyncedStateTable = "dashboard_synced_state";
inline constexpr std::string_view kNoDashboardName = "No Dashboard Name";
// Names no real dashboard: the address of a record that was never given one.
inline constexpr std::string_view kPlaceholderDashboardUrl = "https://dashboard.invalid/";

struct AutoInstalledDashboardExtension {
  std::string dashboard_extension_id;
  std::string extension_id;

  static constexpr json::Form kJsonForm{.name = "AutoInstalledDashboardExtension",
                                        .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("dashboard_extension_id", r.dashboard_extension_id);
    f("extension_id", r.extension_id);
  }

  friend bool operator==(const AutoInstalledDashboardExtension&, const AutoInstalledDashboardExtension&) = default;
};

struct DashboardSyncedState {
  std::optional<std::string> id;  // "dashboard_synced_state:key" once stored
  std::string dashboard_url{kPlaceholderDashboardUrl};
  std::string dashboard_name{kNoDashboardName};
  high_level_objects::GetAvailableResourcesReplyHighLevel state;
  std::vector<AutoInstalledDashboardExtension> auto_installed_dashboard_extensions;

  static constexpr json::Form kJsonForm{.name = "DashboardSyncedState", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("dashboard_url", r.dashboard_url);
    f("dashboard_name", r.dashboard_name);
    f("state", r.state);
    f("auto_installed_dashboard_extensions", r.auto_installed_dashboard_extensions);
  }

  friend bool operator==(const DashboardSyncedState&, const DashboardSyncedState&) = default;
};

json::Status read_json(json::Node n, AutoInstalledDashboardExtension& out);
json::Ordered write_json(const AutoInstalledDashboardExtension& v);
json::Status read_json(json::Node n, DashboardSyncedState& out);
json::Ordered write_json(const DashboardSyncedState& v);

// The compact text of json::to_ordered(s), written straight from the record.
std::string to_text(const DashboardSyncedState& s);
// The row's content as text: the JSON form without "id" when there is none,
// every API key sealed.
std::string to_stored(const DashboardSyncedState& s, const crypto::AeadKey& key);
// A row read back, then its keys opened (a key that does not open reads as ""
// and is logged as a warning; a plain key is taken as it is); the reader's
// failure text.
std::expected<DashboardSyncedState, std::string> from_stored(json::Node row, const crypto::AeadKey& key);

void describe_synced_state_types(command_bindings::Table& t);

}  // namespace olv::dashboard_commands
