#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/extension_scope.h"
#include "src/extensions/commands/filesystem/file_args.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

namespace {

json::Value text_or_null(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value root_entry(const std::string& workspace_id, const std::string& extension_id) {
  return json::Value({{"id", ""},
                        {"path", std::string(kAliasRoot)},
                        {"name", "extension"},
                        {"kind", "folder"},
                        {"workspaceId", workspace_id},
                        {"parentId", nullptr},
                        {"ownerUserId", ""},
                        {"extensionId", extension_id},
                        {"artifactId", nullptr},
                        {"contentType", nullptr},
                        {"fileSize", 0},
                        {"timestampCreated", 0},
                        {"timestampUpdated", 0},
                        {"canRead", true},
                        {"canWrite", true}});
}

json::Value listing_entry(const olv_dashboard::WorkspaceFileObject& f, const std::string& extension_id) {
  return json::Value({{"id", f.id},
                        {"path", persisted_extension_path_to_alias(extension_id, f.path)},
                        {"name", f.name},
                        {"kind", f.kind},
                        {"workspaceId", f.workspace_id},
                        {"parentId", text_or_null(f.parent_id)},
                        {"ownerUserId", f.owner_user_id},
                        {"extensionId", text_or_null(f.extension_id)},
                        {"artifactId", text_or_null(f.artifact_id)},
                        {"contentType", text_or_null(f.content_type)},
                        {"fileSize", f.file_size},
                        {"timestampCreated", f.timestamp_created},
                        {"timestampUpdated", f.timestamp_updated},
                        {"canRead", f.can_read},
                        {"canWrite", f.can_write}});
}

}  // namespace

HostAnswer extension_filesystem_list_dir(const HostCall& call) {
  constexpr std::string_view kCommand = "filesystem_list_dir";
  auto args = read_args<ListArgs>(call.args, kCommand);
  if (!args) return std::unexpected(std::move(args.error()));
  auto workspace = required_trimmed(args->workspace_id, "workspaceId");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto token = require_dashboard_token(call.dashboard_token, kCommand);
  if (!token) return std::unexpected(std::move(token.error()));
  auto folder = normalize_optional_string(args->path ? args->path : args->path_prefix);
  json::Value files = json::Value::array();
  if (!folder || *folder == "/") {
    files.push_back(root_entry(*workspace, call.extension_id));
    return json::Value({{"status", "ok"}, {"files", std::move(files)}});
  }
  const std::string scope = dashboard_extension_id(call, *workspace);
  auto persisted = normalize_extension_workspace_dir_path(scope, *folder);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  olv_dashboard::ListWorkspaceFilesObj request;
  request.workspace_id = *workspace;
  request.path_prefix = std::move(*persisted);
  request.recursive = true;
  request.extension_id = scope;
  request.include_extension_scoped = true;
  auto reply = locked_call<op_index("ListWorkspaceFiles")>(call.dashboard_client, *token, std::move(request),
                                                           "filesystem_list_dir failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));
  files.get_ref<json::Value::array_t&>().reserve(reply->files.size());
  for (const auto& f : reply->files) files.push_back(listing_entry(f, scope));
  return json::Value({{"status", "ok"}, {"files", std::move(files)}});
}

}  // namespace olv::extensions::filesystem
