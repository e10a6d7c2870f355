/*
 * Finds the workspace file an extension's command refers to, working from listings fetched from
 * the dashboard. An id given by the extension is matched against a listing of its own folder,
 * while a path is first converted to its stored form and then looked up. Both ways share one
 * request builder and compare the returned entries again here. Nothing is cached, so an answer
 * reflects the workspace at the time of its listing.
 */
#include "src/extensions/commands/filesystem/workspace_file_id.h"

#include <fmt/format.h>

#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

namespace {

constexpr std::size_t kList = op_index("ListWorkspaceFiles");

// Both lookups need the recursive listing: the folder check must see files at any depth. The
// prefix is a stored path ("/extensions/..."), not the "/extension" form that extensions use.
olv_dashboard::ListWorkspaceFilesObj listing_of(std::string_view workspace_id, std::string prefix,
                                                std::string_view extension_id) {
  olv_dashboard::ListWorkspaceFilesObj request;
  request.workspace_id = std::string(workspace_id);
  request.path_prefix = std::move(prefix);
  request.recursive = true;
  request.extension_id = std::string(extension_id);
  request.include_extension_scoped = true;
  return request;
}

}  // namespace

std::expected<std::string, std::string> find_workspace_file_id(const state::DashboardClientSlot& slot,
                                                               std::string_view token, std::string_view workspace_id,
                                                               std::string_view persisted_path,
                                                               std::string_view extension_id) {
  auto reply = locked_call<kList>(slot, token, listing_of(workspace_id, std::string(persisted_path), extension_id),
                                  "filesystem path lookup failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The loop variable is not const so that the matching id can be moved out of the reply. The
  // first entry with the exact path wins; entries that merely share the prefix are passed over.
  for (auto& file : reply->files) {
    if (file.path == persisted_path) return std::move(file.id);
  }
  return std::unexpected(fmt::format("workspace file not found at path: {}", persisted_path));
}

std::expected<void, std::string> check_file_id_in_extension_area(const state::DashboardClientSlot& slot,
                                                                 std::string_view token,
                                                                 std::string_view workspace_id,
                                                                 std::string_view extension_id,
                                                                 std::string_view file_id) {
  const std::string root = persisted_extension_root(extension_id);
  auto reply = locked_call<kList>(slot, token, listing_of(workspace_id, root, extension_id),
                                  "filesystem path lookup failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The closing slash keeps neighbours apart: for id abc, "/extensions/abc/x" passes, while
  // "/extensions/abcd/x" and the folder "/extensions/abc" itself do not.
  const std::string below = root + "/";
  for (const auto& file : reply->files) {
    // Id and path must match on the same entry; a listed id whose path lies elsewhere is not
    // enough.
    if (file.id == file_id && file.path.starts_with(below)) return {};
  }
  return std::unexpected(fmt::format("workspace file id not found in the extension's folder: {}", file_id));
}

std::expected<std::string, std::string> resolve_workspace_file_id(const state::DashboardClientSlot& slot,
                                                                  std::string_view token,
                                                                  std::string_view workspace_id,
                                                                  std::string_view extension_id,
                                                                  const std::optional<std::string>& file_id,
                                                                  const std::optional<std::string>& path) {
  // A usable id takes precedence and the path is then not even examined. A blank id counts as none
  // and falls through to the path.
  if (auto id = normalize_optional_string(file_id)) {
    if (auto inside = check_file_id_in_extension_area(slot, token, workspace_id, extension_id, *id); !inside) {
      return std::unexpected(std::move(inside.error()));
    }
    return std::move(*id);
  }
  // A missing path becomes an empty text, so it gives the same "path is required" error as a blank
  // one.
  auto trimmed = required_trimmed(path.value_or(std::string()), "path");
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  // Converts "/extension/a/b.txt" to "/extensions/<id>/a/b.txt" and refuses "..", so the lookup
  // stays under the extension's own folder and needs no separate check like the one for ids.
  auto persisted = normalize_extension_workspace_lookup_path(extension_id, *trimmed);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  return find_workspace_file_id(slot, token, workspace_id, *persisted, extension_id);
}

}  // namespace olv::extensions::filesystem
