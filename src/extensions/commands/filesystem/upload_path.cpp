/*
 * Turns an extension's target path into a final file name and the id of the folder that holds it.
 * The path is first cleaned into stored segments; the folders between the extension's root and the
 * file are then walked from the top down. The id found or created at one level becomes the parent
 * for the next, so the order of the walk matters. An error stops the walk, and folders created up
 * to then stay.
 */
#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/upload.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

std::expected<UploadTarget, std::string> resolve_extension_workspace_upload_path(
    const state::DashboardClientSlot& slot, std::string_view token, std::string_view workspace_id,
    std::string_view extension_id, std::string_view target_path, const std::string& file_name,
    std::optional<std::string> parent_id, const std::string& visibility) {
  auto normalized = normalize_extension_workspace_segments(extension_id, target_path, file_name);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const auto& segments = normalized->segments;
  // Both indexes exist: a successful normalisation yields "extensions", the extension id and at
  // least one more segment.
  std::string folder_path = "/" + segments[0] + "/" + segments[1];
  // Every folder is looked up, even below one just created: the lock is
  // released between calls, so another upload may have made it meanwhile.
  for (std::size_t i = 2; i + 1 < segments.size(); ++i) {
    // For "/extension/docs/2024/a.txt" and id x1, the loop visits "/extensions/x1/docs" and
    // "/extensions/x1/docs/2024"; the last segment is the file and is skipped. With
    // "/extension/a.txt" it doesn't run, and the caller's parent_id is returned as it came.
    folder_path += "/" + segments[i];
    olv_dashboard::ListWorkspaceFilesObj lookup;
    lookup.workspace_id = std::string(workspace_id);
    lookup.path_prefix = folder_path;
    lookup.recursive = true;
    lookup.extension_id = std::string(extension_id);
    lookup.include_extension_scoped = true;
    auto listed = locked_call<op_index("ListWorkspaceFiles")>(slot, token, std::move(lookup),
                                                              "filesystem extension folder lookup failed: ");
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::optional<std::string> found;
    for (auto& f : listed->files) {
      // The listing is recursive, so it can hold entries other than the folder asked for; only the
      // exact path counts, and a file stored at that path is not taken for a folder.
      if (f.path == folder_path && f.kind == "folder") {
        found = std::move(f.id);
        break;
      }
    }
    if (found) {
      parent_id = std::move(found);
      continue;
    }
    olv_dashboard::CreateWorkspaceFolderObj create;
    create.workspace_id = std::string(workspace_id);
    // At the first level this is the parent the caller passed, which may be absent; below that it
    // is the id from the level above.
    create.parent_id = parent_id;
    create.name = segments[i];
    create.visibility = visibility;
    create.extension_id = std::string(extension_id);
    auto created = locked_call<op_index("CreateWorkspaceFolder")>(slot, token, std::move(create),
                                                                  "filesystem create extension folder failed: ");
    if (!created) return std::unexpected(std::move(created.error()));
    parent_id = std::move(created->created_id);
  }
  return UploadTarget{normalized->file_name, std::move(parent_id)};
}

}  // namespace olv::extensions::filesystem
