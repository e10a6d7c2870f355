#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer reject_invite(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::text, .no_client_key = "get_client_not_defined"};
  return run_in_frame<op_index("RejectInvite")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::RejectInviteObj{args.get<std::string>("inviteId")},
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_commands
