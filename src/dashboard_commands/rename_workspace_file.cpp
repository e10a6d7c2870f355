#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer rename_workspace_file(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "rename_workspace_file_error"};
  return run_in_frame<op_index("RenameWorkspaceFile")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::RenameWorkspaceFileObj{args.get<std::string>("workspaceId"), args.get<std::string>("fileId"),
                                            args.get<std::string>("newName")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_commands
