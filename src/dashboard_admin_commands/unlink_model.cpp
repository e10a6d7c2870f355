/*
 * Detaches a model from a group by sending the workspace, group and model ids in one framed call.
 * Success returns the dashboard's result and message; a failed call becomes one string behind the
 * prefix given here.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer unlink_model(CommandContext& ctx, const Args& args) {
  return run_in_frame<op_index("UnlinkModel")>(ctx, reply_form("Unlink model error: "), args.get<std::string>("token"),
                                        olv_dashboard::UnlinkModelObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("modelId")},
                                        reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
