#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace dashboard_commands;

// The invitation goes to the dashboard as the interface wrote it; the
// dashboard decides who may invite whom.
Answer invite_user(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{
      .failure = Failure::text, .prefix = "Invite error: ", .no_client_key = "get_client_not_defined"};
  return run_in_frame<op_index("InviteUser")>(
      ctx, kFrame, args.get<std::string>("token"), args.get<olv_dashboard::InviteUserObj>("inviteObj"),
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_admin_commands
