#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// Sent without any authorization: the user is signed out.
Answer forgot_password(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "forgot_password_error",
                                .failure = Failure::message_object,
                                .no_client_key = "get_client_not_defined"};
  using Request = olv_dashboard::transport::Request<olv_dashboard::ForgotPasswordObj>;
  auto slot = ctx.state.dashboard_client->write();
  if (!slot->has_value()) return std::unexpected(no_client_answer(kFrame));
  auto result = (*slot)->client().call<op_index("ForgotPassword")>(
      Request{olv_dashboard::ForgotPasswordObj{args.get<std::string>("email")}, {}, {}});
  if (!result) return std::unexpected(failure_answer(kFrame, result.error()));
  return json::to_ordered(result->message);
}

}  // namespace olv::dashboard_commands
