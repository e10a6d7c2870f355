/*
 * Adds a tool to a workspace: four text arguments are put in a ToolObject and sent with the
 * workspace id through the frame. As with add_server, the reply is dropped by ignore_reply.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

olv_dashboard::ToolObject tool_object(const Args& args) {
  olv_dashboard::ToolObject tool;
  tool.name = args.get<std::string>("name");
  tool.description = args.get<std::string>("description");
  tool.tool_type = args.get<std::string>("toolType");
  // Stays the text the caller sent; it is not parsed here, so malformed JSON is not noticed at
  // this point.
  tool.config_json = args.get<std::string>("configJson");
  return tool;
}

Answer add_tool(CommandContext& ctx, const Args& args) {
  // The new tool's id is not passed on.
  static constexpr Frame kFrame{.error_key = "add_tool_error"};
  return run_in_frame<op_index("AddTool")>(ctx, kFrame, args.get<std::string>("token"),
                                           olv_dashboard::AddToolObj{args.get<std::string>("workspaceId"), tool_object(args)},
                                           ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
