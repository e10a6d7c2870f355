// ListWorkspaceFiles: the entries the caller may read, each with the groups
// its folder is linked to, followed by the ancestor folders that are not
// listed themselves (synthetic entries, read only, in byte order of path).
// Every parent_id comes from the path, not from the stored parent.
#include <set>
#include <unordered_map>

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::ListWorkspaceFilesReply> list_workspace_files(const RecordId& caller,
                                                           const pb::ListWorkspaceFilesObj& request) {
  auto tree = read_file_tree(caller, request);
  if (!tree) return std::unexpected(tree.error());
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  auto links = (*db)->store().select<objects::WorkspaceFolderGroupLink>(
      {database::refers_to("workspace_id", tree->workspace), {}, {}});
  if (!links) return read_failure("Failed to query folder links: ", "Failed to take folder links: ", links.error());
  std::unordered_map<std::string, std::vector<std::string>> links_by_folder;
  for (const auto& link : *links) {
    links_by_folder[utils::record_key_string(link.folder_id)].push_back(utils::record_key_string(link.group_id));
  }

  std::unordered_map<std::string, std::string> folder_ids;
  for (const auto& file : tree->files) {
    if (file.kind == "folder" && file.id) folder_ids.emplace(file.path, utils::record_key_string(*file.id));
  }
  std::vector<objects::WorkspaceFile*> shown;
  for (auto& file : tree->files) {
    if (listed(file, *tree, request.parent_id)) shown.push_back(&file);
  }
  std::unordered_map<std::string, std::string> listed_ids;
  for (const auto* file : shown) {
    if (file->kind == "folder" && file->id) listed_ids.emplace(file->path, utils::record_key_string(*file->id));
  }
  std::set<std::string> synthetic;
  for (const auto* file : shown) {
    for (auto& ancestor : parent_paths_for(file->path)) {
      if (listed_ids.contains(ancestor)) continue;
      auto known = folder_ids.find(ancestor);
      std::string id = known != folder_ids.end() ? known->second : std::string(kSyntheticFolderPrefix) + ancestor;
      synthetic.insert(ancestor);
      listed_ids.emplace(std::move(ancestor), std::move(id));
    }
  }

  pb::ListWorkspaceFilesReply reply;
  reply.files.reserve(shown.size() + synthetic.size());
  static const std::vector<std::string> kNoLinks;
  for (auto* file : shown) {
    const std::string key = file->id ? utils::record_key_string(*file->id) : std::string();
    auto it = links_by_folder.find(key);
    auto object = to_proto(std::move(*file), it == links_by_folder.end() ? kNoLinks : it->second, tree->context);
    object.parent_id = path_parent_id(object.path, listed_ids);
    reply.files.push_back(std::move(object));
  }
  for (const auto& path : synthetic) {
    if (tree->prefix && (path == *tree->prefix || !path_matches_prefix(path, *tree->prefix))) continue;
    auto object = synthetic_folder_to_proto(tree->workspace, path);
    if (!object) return std::unexpected(object.error());
    object->id = listed_ids.at(path);
    object->parent_id = path_parent_id(path, listed_ids);
    reply.files.push_back(std::move(*object));
  }
  return reply;
}

}  // namespace olv::dashboard_server::routes
