/*
 * Links an extension to a group of a workspace and passes the dashboard's standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer link_extension(CommandContext& ctx, const Args& args) {
  // The frame comes from reply_form, given the error prefix, instead of a local constant. The
  // three ids are strings placed by position: workspace, group, extension.
  return run_in_frame<op_index("LinkExtension")>(ctx, reply_form("Link extension error: "), args.get<std::string>("token"),
                                        olv_dashboard::LinkExtensionObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("dashboardExtensionId")},
                                        reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
