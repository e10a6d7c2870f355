/*
 * Adds an agent to a workspace: the flat command arguments become an AgentObject, which travels
 * with the workspace id in one request through the dashboard command frame. The answer is shaped
 * by created_success as a CreatedAgentAnswer.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

olv_dashboard::AgentObject agent_object(const Args& args) {
  olv_dashboard::AgentObject agent;
  agent.name = args.get<std::string>("name");
  agent.description = args.get<std::string>("description");
  agent.instructions = args.get<std::string>("instructions");
  // Read as an 8-bit unsigned number, so the field holds 0 to 255.
  agent.creativity = args.get<std::uint8_t>("creativity");
  agent.tools = args.get<std::vector<std::string>>("tools");
  return agent;
}

Answer add_agent(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "add_agent_error"};
  // The operation name is a template argument, so op_index resolves it at compile time; it has to
  // match the request type passed below.
  return run_in_frame<op_index("AddAgent")>(ctx, kFrame, args.get<std::string>("token"),
                                            olv_dashboard::AddAgentObj{args.get<std::string>("workspaceId"), agent_object(args)},
                                            created_success<CreatedAgentAnswer>{});
}

}  // namespace olv::dashboard_admin_commands
