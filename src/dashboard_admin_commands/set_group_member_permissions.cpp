/*
 * Sends the permission list of one group member in a single SetGroupMemberPermissions request, and
 * answers a plain ok.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer set_group_member_permissions(CommandContext& ctx, const Args& args) {
  // Failures read "Set group member permissions error: ..." with status "error". Repeated and
  // empty permissions are sent as given, in order.
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Set group member permissions error: "};
  return run_in_frame<op_index("SetGroupMemberPermissions")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::SetGroupMemberPermissionsObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("userId"), args.get<std::vector<std::string>>("permissions")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
