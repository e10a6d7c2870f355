// CountWorkspaceFiles: the files (never folders) that a listing with the same
// filters would show the caller.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::CountWorkspaceFilesReply> count_workspace_files(const RecordId& caller,
                                                             const pb::ListWorkspaceFilesObj& request) {
  auto tree = read_file_tree(caller, request);
  if (!tree) return std::unexpected(tree.error());
  std::uint64_t count = 0;
  for (const auto& file : tree->files) {
    if (file.kind == "file" && listed(file, *tree, request.parent_id)) ++count;
  }
  return pb::CountWorkspaceFilesReply{count};
}

}  // namespace olv::dashboard_server::routes
