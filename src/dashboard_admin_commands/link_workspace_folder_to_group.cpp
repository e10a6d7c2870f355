/*
 * Shares a workspace folder with a group and passes the dashboard's standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer link_workspace_folder_to_group(CommandContext& ctx, const Args& args) {
  // The ids in the request below go by position as workspace, folder, group; in link_extension the
  // group comes second.
  static constexpr Frame kFrame{.error_key = "link_workspace_folder_to_group_error"};
  return run_in_frame<op_index("LinkWorkspaceFolderToGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::LinkWorkspaceFolderToGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("folderId"),
                              args.get<std::string>("groupId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
