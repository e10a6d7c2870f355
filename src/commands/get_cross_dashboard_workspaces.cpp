/*
 * Joins the stored synced state of each dashboard with the stored logins into one flat, sorted
 * list of workspaces. The store session comes first, then the secrets key, with which both the
 * rows and the logins are read. The two meet on the normalised dashboard address; a dashboard
 * without a login is left out unless it is the local one. A failure of the store, the key, a row
 * or the logins ends the whole command.
 */
#include <algorithm>
#include <tuple>

#include "platform/docstore/table.h"
#include "platform/url/url.h"
#include "src/command_bindings/command.h"
#include "src/commands/core_commands.h"
#include "src/commands/cross_dashboard_workspace.h"
#include "src/dashboard_commands/synced_state.h"
#include "src/db/app_db.h"
#include "src/secrets_manager/bundle_key.h"
#include "src/secrets_manager/database.h"

namespace olv::commands {

namespace {

namespace sm = secrets_manager;

// Compared with a parsed address's href, so it has to be spelled the way href returns it.
constexpr std::string_view kLocalDashboard = "local-dashboard://default";

}  // namespace

OLV_JSON_FIELDS_IO(CrossDashboardWorkspace)

// The workspaces of every synchronised dashboard with the user name used
// there, from the stored rows and logins only; no dashboard is asked.
command_bindings::Answer get_cross_dashboard_workspaces(command_bindings::CommandContext& ctx,
                                                        const command_bindings::Args&) {
  auto session = db::wait_for_store_db(ctx.state.app_db);
  if (!session) return std::unexpected(session.error());
  auto key = sm::bundle_key(*ctx.host);
  if (!key) return std::unexpected(sm::error_value("Failed to load the secrets key: " + key.error()));
  auto rows = session->table(dashboard_commands::kSyncedStateTable).select();
  if (!rows) return std::unexpected(sm::error_value("Database error: " + rows.error().message));
  std::vector<dashboard_commands::DashboardSyncedState> states;
  states.reserve(rows->size());
  for (auto& row : *rows) {
    auto state = dashboard_commands::from_stored(row, *key);
    if (!state) return std::unexpected(sm::error_value("Failed to read DashboardSyncedState: " + state.error()));
    states.push_back(std::move(*state));
  }
  auto logins = sm::get_secrets_with_blanked_passwords(ctx.state.app_db, *key);
  if (!logins) return std::unexpected(logins.error());

  std::vector<CrossDashboardWorkspace> out;
  for (const auto& s : states) {
    auto address = url::parse(s.dashboard_url);
    // A stored address that does not parse drops only that dashboard, unlike an unreadable row
    // above, which fails the command.
    if (!address) continue;
    const std::string normalised = address->href();
    const auto login = logins->dashboard_logins.find(normalised);
    const bool has_login = login != logins->dashboard_logins.end();
    if (!has_login && normalised != kLocalDashboard) continue;
    const std::string username = has_login ? login->second.username : "user";
    // The address goes out as stored, not in the normalised form used for the lookup.
    for (const auto& w : s.state.workspaces)
      out.push_back({s.dashboard_url, s.dashboard_name, username, w.id, w.name});
  }
  // The address follows the name in the sort key, so two dashboards both called Main keep their
  // workspaces in separate groups.
  std::stable_sort(out.begin(), out.end(), [](const CrossDashboardWorkspace& a, const CrossDashboardWorkspace& b) {
    return std::tie(a.dashboard_name, a.dashboard_url, a.username, a.workspace_name, a.workspace_id) <
           std::tie(b.dashboard_name, b.dashboard_url, b.username, b.workspace_name, b.workspace_id);
  });
  return json::to_ordered(out);
}

}  // namespace olv::commands
