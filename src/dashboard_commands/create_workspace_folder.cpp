#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer create_workspace_folder(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "create_workspace_folder_error"};
  olv_dashboard::CreateWorkspaceFolderObj request;
  request.workspace_id = args.get<std::string>("workspaceId");
  request.parent_id = args.get<std::optional<std::string>>("parentId");
  request.name = args.get<std::string>("name");
  request.visibility = args.get<std::optional<std::string>>("visibility");
  return run_in_frame<op_index("CreateWorkspaceFolder")>(
      ctx, kFrame, args.get<std::string>("token"), std::move(request),
      [](const olv_dashboard::ObjectAddedReply& reply) {
        return write_json(CreatedFolderAnswer{.created_id = reply.created_id, .result = reply.result});
      });
}

}  // namespace olv::dashboard_commands
