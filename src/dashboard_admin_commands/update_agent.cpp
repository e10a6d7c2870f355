/*
 * Replaces an agent's fields in one framed call and drops the reply's text. The token is checked
 * only after the client is locked, so an empty slot is reported first, under the key set here.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_agent(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{
      .error_key = "update_agent_error", .no_client_key = "get_client_not_defined", .authorize_after_lock = true};
  return run_in_frame<op_index("UpdateAgent")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateAgentObj{args.get<std::string>("workspaceId"), args.get<std::string>("agentId"), agent_object(args)},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
