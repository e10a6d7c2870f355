/*
 * Adds a role with its name and list of permissions to a workspace, and answers with the new id
 * and the dashboard's own status and result.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer add_role(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::prefixed_object, .prefix = "Add role error: "};
  return run_in_frame<op_index("AddRole")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddRoleObj{args.get<std::string>("workspaceId"), args.get<std::string>("name"), args.get<std::vector<std::string>>("permissions")},
      [](const olv_dashboard::ObjectAddedReply& reply) {
        // Written out by hand because the names differ: the reply's `status` goes out as the
        // answer's `message`.
        return write_json(
            CreatedRoleAnswer{.created_id = reply.created_id, .message = reply.status, .result = reply.result});
      });
}

}  // namespace olv::dashboard_admin_commands
