#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// Signing in sends the fixed word "token" as the authorization; the answer is
// the access token alone, nothing is kept.
Answer login(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "login_error",
                                .failure = Failure::message_object,
                                .no_client_key = "client_not_initialized"};
  return run_in_frame<op_index("Login")>(ctx, kFrame, "token", args.get<olv_dashboard::LoginObj>("loginObj"),
                                         [](const olv_dashboard::LoginReply& r) { return json::Ordered(r.token); });
}

}  // namespace olv::dashboard_commands
