#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer leave_workspace(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::text, .no_client_key = "get_client_not_defined"};
  return run_in_frame<op_index("LeaveWorkspace")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::LeaveWorkspaceObj{args.get<std::string>("workspaceId")},
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_commands
