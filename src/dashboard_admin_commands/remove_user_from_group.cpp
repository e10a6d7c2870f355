/*
 * Removes a user from a group with one RemoveUserFromGroup request and passes the reply's result
 * and message on to the caller.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer remove_user_from_group(CommandContext& ctx, const Args& args) {
  // With authorize_after_lock a missing client is answered before a bad token, under the error key
  // given here.
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Remove user from group error: ", .no_client_key = "get_client_not_defined", .authorize_after_lock = true};
  return run_in_frame<op_index("RemoveUserFromGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::RemoveUserFromGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("userId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
