#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_tool(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{
      .error_key = "update_tool_error", .no_client_key = "get_client_not_defined", .authorize_after_lock = true};
  return run_in_frame<op_index("UpdateTool")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateToolObj{args.get<std::string>("workspaceId"), args.get<std::string>("toolId"), tool_object(args)},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
