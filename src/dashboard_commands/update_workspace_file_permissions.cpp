#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// The bitmask passes unread; what it means is the dashboard's business.
Answer update_workspace_file_permissions(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "update_workspace_file_permissions_error"};
  return run_in_frame<op_index("UpdateWorkspaceFilePermissions")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateWorkspaceFilePermissionsObj{args.get<std::string>("workspaceId"),
                                                       args.get<std::string>("fileId"),
                                                       args.get<std::uint32_t>("permissions")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_commands
