// RenameGroup: a new, trimmed, non-empty name for a group of the workspace.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/text.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

// The name is settled before a database handle is taken, so a bad name costs no database work.
// This route does not compare the new name with those of other groups.
StatusOr<pb::StandardReply> rename_group(const RecordId& caller, const pb::RenameGroupObj& request) {
  // Trimming must come before the empty test: a name of three spaces becomes "" and is refused,
  // and the bounds apply to the text that will be stored.
  const std::string name(utils::trim_white_space(request.new_name));
  if (name.empty()) return fail(StatusCode::InvalidArgument, "Group name cannot be empty");
  if (auto bounded = check_name_bounds(name, "Group names"); !bounded) return std::unexpected(bounded.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const RecordId workspace_id = utils::record_id("workspace", request.workspace_id);
  const RecordId group_id = utils::record_id("group", request.group_id);
  const auto allowed = [&](const database::Store& tx) -> StatusOr<void> {
    if (auto workspace = load_workspace(tx, request.workspace_id); !workspace) return std::unexpected(workspace.error());
    if (auto may = permissions::require_permission(tx, workspace_id, caller, "manage_groups"); !may) return may;
    auto group = tx.get<objects::Group>(group_id);
    if (!group) return db_failure("Failed to get group: ", group.error());
    // The permission was tested on the workspace named in the request, so the group has to belong
    // to that same workspace; otherwise a manager of one workspace could rename another's group by
    // sending their own workspace id. A foreign group and a missing one get the same answer.
    if (!*group || (*group)->workspace_id != workspace_id) return fail(StatusCode::NotFound, "Group not found");
    return {};
  };
  auto done = rewrite_record<objects::Group>(**db, "rename group", group_id, "Failed to update group: ",
                                             "Group not found", allowed, [&](objects::Group& current) -> StatusOr<bool> {
                                               // Only the name and the update time change; the
                                               // other fields of the group keep the values just
                                               // read.
                                               current.name = name;
                                               current.timestamp_updated = utils::get_unix_time();
                                               return true;
                                             });
  if (!done) return std::unexpected(done.error());
  return pb::StandardReply{"Group renamed successfully", "success"};
}

}  // namespace olv::dashboard_server::routes
