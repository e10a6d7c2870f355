/*
 * Detaches a folder from a group in one framed call. Success passes on the dashboard's reply, as
 * the reply-form commands do, but failures are filed under this command's own error key instead of
 * a text prefix.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer unlink_workspace_folder_from_group(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "unlink_workspace_folder_from_group_error"};
  return run_in_frame<op_index("UnlinkWorkspaceFolderFromGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UnlinkWorkspaceFolderFromGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("folderId"),
                              args.get<std::string>("groupId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
