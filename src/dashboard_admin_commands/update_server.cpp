#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_server(CommandContext& ctx, const Args& args) {
  return run_in_frame<op_index("UpdateServer")>(
      ctx, reply_form("Update server error: "), args.get<std::string>("token"),
      olv_dashboard::UpdateServerObj{args.get<std::string>("workspaceId"), args.get<std::string>("serverId"),
                                     server_object(args)},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
