/*
 * Adds a server to a workspace: the name, address and API key from the arguments are put in a
 * ServerObject and sent with the workspace id through the frame. The caller learns whether it
 * worked, but gets nothing from the reply.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

olv_dashboard::ServerObject server_object(const Args& args) {
  olv_dashboard::ServerObject server;
  server.name = args.get<std::string>("name");
  server.address = args.get<std::string>("address");
  // Copied into the request as received, with no check here for an empty key.
  server.api_key = args.get<std::string>("apiKey");
  return server;
}

Answer add_server(CommandContext& ctx, const Args& args) {
  // The new server's id is not passed on.
  static constexpr Frame kFrame{.error_key = "add_server_error"};
  return run_in_frame<op_index("AddServer")>(ctx, kFrame, args.get<std::string>("token"),
                                             olv_dashboard::AddServerObj{args.get<std::string>("workspaceId"), server_object(args)},
                                             ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
