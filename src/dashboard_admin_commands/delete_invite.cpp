/*
 * Withdraws an invitation by its id and passes the dashboard's standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace dashboard_commands;

Answer delete_invite(CommandContext& ctx, const Args& args) {
  // Leaves authorize_after_lock at its default, while delete_group and delete_workspace set it.
  static constexpr Frame kFrame{
      .failure = Failure::text, .prefix = "Delete invite error: ", .no_client_key = "get_client_not_defined"};
  return run_in_frame<op_index("DeleteInvite")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::DeleteInviteObj{args.get<std::string>("inviteId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
