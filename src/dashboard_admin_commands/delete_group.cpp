/*
 * Deletes a group of a workspace through the frame and passes the dashboard's standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer delete_group(CommandContext& ctx, const Args& args) {
  // Failures are plain text here, not an object as in add_user_to_group, so callers must handle
  // both forms.
  static constexpr Frame kFrame{.failure = Failure::text, .prefix = "Delete group error: ", .no_client_key = "get_client_not_defined", .authorize_after_lock = true};
  return run_in_frame<op_index("DeleteGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
