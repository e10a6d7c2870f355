/*
 * Sends a group's one setting, whether local messages may be kept after removal, in a framed call
 * that checks the token after taking the lock and ignores the content of a successful reply.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_group_settings(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "update_group_settings_error", .authorize_after_lock = true};
  return run_in_frame<op_index("UpdateGroupSettings")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateGroupSettingsObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<bool>("allowLocalMessageRetentionOnRemoval")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
