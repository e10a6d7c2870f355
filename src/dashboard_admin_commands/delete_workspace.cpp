/*
 * Deletes a whole workspace, named by its id alone, and passes the dashboard's standard reply
 * back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer delete_workspace(CommandContext& ctx, const Args& args) {
  // The same settings as in delete_group except for the prefix; keep the two in step if callers
  // treat them alike.
  static constexpr Frame kFrame{.failure = Failure::text, .prefix = "Delete workspace error: ", .no_client_key = "get_client_not_defined", .authorize_after_lock = true};
  return run_in_frame<op_index("DeleteWorkspace")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteWorkspaceObj{args.get<std::string>("workspaceId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
