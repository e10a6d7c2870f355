// ListDir: ListWorkspaceFiles of everything below a path ("/" for the whole tree).
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::ListWorkspaceFilesReply> list_dir(const RecordId& caller, const pb::ListDirObj& request) {
  auto listing = dir_request(request);
  if (!listing) return std::unexpected(listing.error());
  return list_workspace_files(caller, *listing);
}

}  // namespace olv::dashboard_server::routes
