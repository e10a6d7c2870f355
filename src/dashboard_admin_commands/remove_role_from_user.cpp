/*
 * Takes a role away from a workspace user by sending one RemoveRoleFromUser request; the reply's
 * texts are dropped and success is a plain ok.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer remove_role_from_user(CommandContext& ctx, const Args& args) {
  // No authorize_after_lock: an unsendable token is reported even with no client.
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Remove role error: "};
  return run_in_frame<op_index("RemoveRoleFromUser")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::RemoveRoleFromUserObj{args.get<std::string>("workspaceId"), args.get<std::string>("roleId"), args.get<std::string>("userId")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
