// AddWorkspace: a new workspace with its built-in tools, the "Admin" role and
// the "General" group, all in one transaction with the name check and the
// caller's account: an account deleted meanwhile gets no workspace naming it.
#include "olv-objects/src/builtin_tools.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/database/transaction.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// Sets up a workspace so that its creator can use it at once. The name is checked before the
// database is touched; one transaction then confirms the account and the free name and writes the
// records. The order follows the ids: tools come first because the workspace and the group list
// them, and the workspace precedes the role and the group because both carry its id. The key of
// the new workspace leaves the callback through a captured string, read only once the transaction
// has succeeded.
StatusOr<pb::ObjectAddedReply> add_workspace(const RecordId& caller, const pb::AddWorkspaceObj& request) {
  const std::uint64_t now = utils::get_unix_time();
  auto name = workspace_name(request.name);
  if (!name) return std::unexpected(name.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());

  std::string created_key;
  auto done = database::in_transaction(**db, "add workspace", [&](const database::Store& tx) -> StatusOr<void> {
    // Only existence matters, so the account is counted, not loaded.
    auto account = tx.count(objects::User::kTable, database::Filter::eq("id", caller.to_string()));
    if (!account) return db_failure("Failed to query user: ", account.error());
    if (*account == 0) return fail(StatusCode::Unauthenticated, "User not found");
    // No existing workspace is passed as the last argument, since this one has no record yet.
    if (auto free = ensure_workspace_name_free(tx, caller, *name, std::nullopt); !free) return free;

    // Declared inside the callback, so a repeated run would start from an empty list and not keep
    // ids of an earlier attempt.
    std::vector<RecordId> tools;
    for (const auto& definition : olv::objects::get_builtin_tool_definitions()) {
      objects::Tool tool;
      tool.name = definition.title;
      tool.description = definition.description;
      // The prefix marks the type as built in: a definition with id "search" gives
      // "builtin_search".
      tool.tool_type = "builtin_" + std::string(definition.id);
      tool.config_json = "{}";
      tool.timestamp_created = tool.timestamp_updated = now;
      auto created = tx.create(tool);
      if (!created) return db_failure("Failed to create builtin tool: ", created.error());
      if (created->id) tools.push_back(*created->id);
    }

    objects::Workspace workspace;
    workspace.name = *name;
    workspace.members = {caller};
    workspace.tools = tools;
    workspace.timestamp_created = workspace.timestamp_updated = now;
    auto created = tx.create(workspace);
    if (!created) return db_failure("Failed to create workspace: ", created.error());
    if (!created->id) return fail(StatusCode::Internal, "Created workspace is missing id");
    // The plain key serves both the reply and the workspace id built below.
    created_key = utils::record_key_string(*created->id);
    const RecordId workspace_id = utils::record_id("workspace", created_key);

    objects::Role admin;
    admin.name = "Admin";
    admin.workspace_id = workspace_id;
    // Every permission is granted to the role, and the caller is its sole member, so the new
    // workspace has someone able to manage it.
    admin.permissions = permissions::all_permissions_vec();
    admin.members = {caller};
    admin.timestamp_created = admin.timestamp_updated = now;
    if (auto r = tx.create(admin); !r) return db_failure("Failed to create admin role: ", r.error());

    objects::Group general;
    general.name = "General";
    general.workspace_id = workspace_id;
    general.members = {caller};
    // The group lists the same tool records as the workspace; no second copies are made.
    general.tools = tools;
    general.timestamp_created = general.timestamp_updated = now;
    if (auto r = tx.create(general); !r) return db_failure("Failed to create default group: ", r.error());
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::ObjectAddedReply{"ok", "success", created_key};
}

}  // namespace olv::dashboard_server::routes
