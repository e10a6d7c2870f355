// UpdateWorkspaceFilePermissions: kept for old clients; per-file bitmasks gave
// way to sandbox grants, so it always refuses.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::StandardReply> update_workspace_file_permissions(const RecordId&,
                                                              const pb::UpdateWorkspaceFilePermissionsObj&) {
  return utils::fail(utils::StatusCode::FailedPrecondition,
                     "Workspace file bitmask permissions have been replaced by filesystem sandbox grants");
}

}  // namespace olv::dashboard_server::routes
