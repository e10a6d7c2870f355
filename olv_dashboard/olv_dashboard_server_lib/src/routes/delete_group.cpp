// DeleteGroup: the group record goes, with everything that names it: its
// folder links and sandbox grants (they would otherwise outlive it and apply
// to nothing the workspace can see) and the pending invitations into it (an
// acceptance would admit to the workspace someone invited into a group that
// is gone). The writes that name a group check it in their own transactions,
// so none names it once this one has committed.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

StatusOr<pb::StandardReply> delete_group(const RecordId& caller, const pb::DeleteGroupObj& request) {
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId group_id = utils::record_id("group", request.group_id);
  auto done = database::in_transaction(**db, "delete group", [&](const database::Store& tx) -> StatusOr<void> {
    if (auto workspace = load_workspace(tx, request.workspace_id); !workspace) return std::unexpected(workspace.error());
    if (auto allowed = permissions::require_permission(tx, workspace_id, caller, "manage_groups"); !allowed) {
      return allowed;
    }
    auto group = tx.get<objects::Group>(group_id);
    if (!group) return db_failure("Failed to get group: ", group.error());
    // A group that does not exist is not an error: deleting it again succeeds.
    if (*group && (*group)->workspace_id != workspace_id) return fail(StatusCode::NotFound, "Group not found");
    if (auto r = tx.remove(group_id); !r) return db_failure("Failed to delete group: ", r.error());
    if (auto r = tx.remove_where("workspace_folder_group_link", database::refers_to("group_id", group_id)); !r) {
      return db_failure("Failed to delete group folder links: ", r.error());
    }
    auto grants = tx.select<objects::FilesystemSandboxGrant>(
        {database::refers_to("workspace_id", workspace_id) && database::text_is("subject_id", request.group_id), {}, {}});
    if (!grants) return db_failure("Failed to delete group sandbox grants: ", grants.error());
    for (const auto& grant : *grants) {
      if (grant.subject_type != objects::FilesystemSandboxSubjectType::Group || !grant.id) continue;
      if (auto r = tx.remove(*grant.id); !r) return db_failure("Failed to delete group sandbox grants: ", r.error());
    }
    if (auto r = tx.remove_where(objects::PendingInvite::kTable, database::refers_to("workspace_id", workspace_id) &&
                                                                     database::refers_to("group_id", group_id));
        !r) {
      return db_failure("Failed to delete group invitations: ", r.error());
    }
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"ok", "success"};
}

}  // namespace olv::dashboard_server::routes
