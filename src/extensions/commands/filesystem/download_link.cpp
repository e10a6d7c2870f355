#include "src/extensions/commands/filesystem/download_link.h"

#include "src/extensions/commands/filesystem/dashboard_call.h"
#include "src/extensions/commands/filesystem/extension_scope.h"
#include "src/extensions/commands/filesystem/file_args.h"
#include "src/extensions/commands/filesystem/workspace_file_id.h"
#include "src/extensions/commands/filesystem/workspace_paths.h"

namespace olv::extensions::filesystem {

std::expected<DownloadLink, std::string> workspace_download_link(const HostCall& call, std::string_view command,
                                                                 std::string_view link_failed) {
  auto args = read_args<DownloadLinkArgs>(call.args, command);
  if (!args) return std::unexpected(std::move(args.error()));
  auto token = require_dashboard_token(call.dashboard_token, command);
  if (!token) return std::unexpected(std::move(token.error()));
  auto workspace = required_trimmed(args->workspace_id, "workspaceId");
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  auto file_id = resolve_workspace_file_id(call.dashboard_client, *token, *workspace,
                                           dashboard_extension_id(call, *workspace),
                                           args->file_id, args->path);
  if (!file_id) return std::unexpected(std::move(file_id.error()));
  auto reply = locked_call<op_index("CreateWorkspaceFileDownloadLink")>(
      call.dashboard_client, *token, olv_dashboard::CreateWorkspaceFileDownloadLinkObj{*workspace, *file_id},
      link_failed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return DownloadLink{std::move(*file_id), std::move(*reply)};
}

}  // namespace olv::extensions::filesystem
