#include "src/extensions/commands/filesystem/extension_scope.h"

#include "platform/docstore/table.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/synced_state.h"

namespace olv::extensions::filesystem {

namespace {

// The record id of the workspace's extension whose own id is `extension_id`,
// read from the stored snapshot's JSON as it is (only the workspaces are
// loaded, and no sealed value needs opening).
std::optional<std::string> find_in_snapshot(const docstore::Document& row, std::string_view workspace_id,
                                            std::string_view extension_id) {
  const auto state = row.find("state");
  if (state == row.end() || !state->is_object()) return std::nullopt;
  const auto workspaces = state->find("workspaces");
  if (workspaces == state->end() || !workspaces->is_array()) return std::nullopt;
  for (const auto& w : *workspaces) {
    if (!w.is_object() || w.value("id", std::string()) != workspace_id) continue;
    const auto extensions = w.find("extensions");
    if (extensions == w.end() || !extensions->is_array()) return std::nullopt;
    for (const auto& e : *extensions) {
      if (!e.is_object() || e.value("extensionId", std::string()) != extension_id) continue;
      auto id = e.value("id", std::string());
      if (!id.empty()) return id;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string dashboard_extension_id(const HostCall& call, std::string_view workspace_id) {
  if (!call.app_db || !call.dashboard_client) return call.extension_id;
  std::string address;
  {
    auto client = call.dashboard_client->read();
    if (!client->has_value()) return call.extension_id;
    address = (*client)->address().href();
  }
  std::optional<docstore::Session> session;
  {
    auto db = call.app_db->read();
    if (!db->has_value()) return call.extension_id;
    session = **db;
  }
  docstore::Query query;
  query.where = docstore::Filter::eq("dashboardUrl", address);
  query.limit = 1;
  query.fields = {"state.workspaces"};
  // No row (or no table yet): nothing synchronised, the extension's own id.
  auto rows = session->table(dashboard_commands::kSyncedStateTable).select(query);
  if (!rows || rows->empty()) return call.extension_id;
  return find_in_snapshot(rows->front(), workspace_id, call.extension_id).value_or(call.extension_id);
}

}  // namespace olv::extensions::filesystem
