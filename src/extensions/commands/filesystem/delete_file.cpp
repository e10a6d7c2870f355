#include "olv_dashboard/proto/messages.h"
#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/extension_scope.h"
#include "src/extensions/commands/filesystem/file_args.h"
#include "src/extensions/commands/filesystem/filesystem.h"
#include "src/extensions/commands/filesystem/workspace_file_id.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

HostAnswer extension_filesystem_delete_file(const HostCall& call) {
  constexpr std::string_view kCommand = "filesystem_delete_file";
  auto args = read_args<DeleteArgs>(call.args, kCommand);
  if (!args) return std::unexpected(std::move(args.error()));
  auto workspace = required_trimmed(args->workspace_id, "workspaceId");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto token = require_dashboard_token(call.dashboard_token, kCommand);
  if (!token) return std::unexpected(std::move(token.error()));
  auto file_id = resolve_workspace_file_id(call.dashboard_client, *token, *workspace,
                                           dashboard_extension_id(call, *workspace),
                                           args->file_id, args->path);
  if (!file_id) return std::unexpected(std::move(file_id.error()));
  // Never recursive: what a folder with content does is the dashboard's call.
  auto reply = locked_call<op_index("DeleteWorkspaceFile")>(
      call.dashboard_client, *token, olv_dashboard::DeleteWorkspaceFileObj{*workspace, *file_id, false},
      "filesystem_delete_file failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return json::Value({{"status", "ok"}, {"result", reply->result}, {"message", reply->status}});
}

}  // namespace olv::extensions::filesystem
