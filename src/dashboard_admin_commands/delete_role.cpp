/*
 * Deletes a role of a workspace through the frame and drops the reply.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer delete_role(CommandContext& ctx, const Args& args) {
  // Shares its failure style with add_role, so both report errors in the same form.
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Delete role error: "};
  return run_in_frame<op_index("DeleteRole")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteRoleObj{args.get<std::string>("workspaceId"), args.get<std::string>("roleId")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
