#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer delete_workspace_file(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "delete_workspace_file_error"};
  return run_in_frame<op_index("DeleteWorkspaceFile")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteWorkspaceFileObj{args.get<std::string>("workspaceId"), args.get<std::string>("fileId"),
                                            args.get<std::optional<bool>>("recursive").value_or(false)},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_commands
