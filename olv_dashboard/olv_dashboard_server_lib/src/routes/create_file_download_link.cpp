// CreateFileDownloadLink: the same link for a file named by id or path, with
// the grants of the request's extension counting.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/file_content.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

// Works in a fixed order, and the first step that fails answers the request: the workspace must
// exist, the file is looked up inside it by id or path, and then the caller's access context is
// built. A missing file is therefore reported before any access error.
StatusOr<pb::CreateArtifactDownloadLinkReply> create_file_download_link(const RecordId& caller,
                                                                        const pb::CreateFileDownloadLinkObj& request) {
  const RecordId workspace = utils::record_id("workspace", request.workspace_id);
  if (auto found = permissions::workspace_exists(workspace); !found) return std::unexpected(found.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto file = file_by_id_or_path((*db)->store(), workspace, request.file_id, request.path);
  if (!file) return std::unexpected(file.error());
  // This function does not test the context against the file's path itself; it passes both to
  // file_download_link. The context has to be built for the caller and the request's extension,
  // since nothing else here carries the caller's identity on.
  auto context = access_context_for_user(caller, workspace, request.extension_id);
  if (!context) return std::unexpected(context.error());
  return file_download_link(*file, *context);
}

}  // namespace olv::dashboard_server::routes
