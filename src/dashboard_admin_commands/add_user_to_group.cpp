/*
 * Puts a user in a group of a workspace and passes the dashboard's standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer add_user_to_group(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Add user to group error: "};
  return run_in_frame<op_index("AddUserToGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddUserToGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("userId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
