#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer register_user(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::message_twice, .no_client_key = "client_not_initialized"};
  return run_in_frame<op_index("RegisterUser")>(
      ctx, kFrame, "token", args.get<olv_dashboard::RegisterUserObj>("registerObj"),
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_commands
