// ListWorkspaceFiles: the entries the caller may read, each with the groups
// its folder is linked to, followed by the ancestor folders that are not
// listed themselves (synthetic entries, read only, in byte order of path).
// Every parent_id comes from the path, not from the stored parent.
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_file_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes {

StatusOr<pb::ListWorkspaceFilesReply> list_workspace_files(const RecordId& caller,
                                                           const pb::ListWorkspaceFilesObj& request) {
  auto tree = read_file_tree(caller, request, TreeUse::listing);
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

  // Every folder read, by path: an ancestor shown as a synthetic entry keeps
  // the id of a folder the caller may not list.
  PathIds folder_ids;
  std::vector<pb::WorkspaceFileObject> shown;
  if (tree->context.full_access) {
    for (const auto& object : tree->objects) {
      if (object.kind == "folder") folder_ids.emplace(object.path, object.id);
    }
    shown = std::move(tree->objects);
    // parent_id holds the stored parent's key until the path decides it.
    std::erase_if(shown, [&](const pb::WorkspaceFileObject& object) {
      return !listed(object.path, object.parent_id ? &*object.parent_id : nullptr, *tree, request.parent_id);
    });
  } else {
    std::vector<const FileOutline*> shown_outlines;
    for (const auto& outline : tree->outlines) {
      if (outline.kind == "folder") folder_ids.emplace(outline.path, outline.key);
      if (listed(outline, *tree, request.parent_id)) shown_outlines.push_back(&outline);
    }
    auto files = files_of((*db)->store(), *tree, shown_outlines);
    if (!files) return std::unexpected(files.error());
    shown.reserve(files->size());
    for (auto& file : *files) shown.push_back(to_proto(std::move(file), {}, tree->context));
  }
  PathIds listed_ids;
  for (const auto& object : shown) {
    if (object.kind == "folder" && !object.id.empty()) listed_ids.emplace(object.path, object.id);
  }
  // The ancestors of the entries that are not listed themselves (neither the
  // root nor an entry's own path). The walk up from an entry stops at an
  // ancestor walked before, whose own ancestors are done: the work grows with
  // the entries and their distinct ancestors, not with each entry's depth.
  std::set<std::string, std::less<>> synthetic;
  std::unordered_set<std::string_view> walked;
  for (const auto& object : shown) {
    const std::string_view path = object.path;
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
      const std::string_view ancestor = path.substr(0, slash);
      if (!walked.insert(ancestor).second) break;
      if (listed_ids.contains(ancestor)) continue;
      auto known = folder_ids.find(ancestor);
      std::string id = known != folder_ids.end() ? known->second
                                                 : std::string(kSyntheticFolderPrefix) + std::string(ancestor);
      synthetic.emplace(ancestor);
      listed_ids.emplace(std::string(ancestor), std::move(id));
    }
  }

  pb::ListWorkspaceFilesReply reply;
  reply.files = std::move(shown);
  for (auto& object : reply.files) {
    if (auto it = links_by_folder.find(object.id); it != links_by_folder.end()) object.linked_group_ids = it->second;
    object.parent_id = path_parent_id(object.path, listed_ids);
  }
  reply.files.reserve(reply.files.size() + synthetic.size());
  for (const auto& path : synthetic) {
    if (tree->prefix && (path == *tree->prefix || !path_matches_prefix(path, *tree->prefix))) continue;
    auto object = synthetic_folder_to_proto(tree->workspace, path);
    if (!object) return std::unexpected(object.error());
    object->id = listed_ids.find(path)->second;
    object->parent_id = path_parent_id(path, listed_ids);
    reply.files.push_back(std::move(*object));
  }
  return reply;
}

}  // namespace olv::dashboard_server::routes
