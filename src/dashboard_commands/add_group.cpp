#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer add_group(CommandContext& ctx, const Args& args) {
  // The new group's id is not passed on; a failure is the bare status text.
  static constexpr Frame kFrame{.failure = Failure::text};
  return run_in_frame<op_index("AddGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("name")}, ignore_reply{});
}

}  // namespace olv::dashboard_commands
