#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_role(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Update role error: "};
  return run_in_frame<op_index("UpdateRole")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateRoleObj{args.get<std::string>("workspaceId"), args.get<std::string>("roleId"), args.get<std::string>("name"), args.get<std::vector<std::string>>("permissions")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
