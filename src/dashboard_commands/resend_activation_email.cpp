#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

Answer resend_activation_email(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "resend_activation_email_error",
                                .failure = Failure::error_message_object};
  return run_in_frame<op_index("ResendActivationEmail")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::ResendActivationEmailObj{},
      [](const olv_dashboard::StandardReply& r) { return json::to_ordered(r); });
}

}  // namespace olv::dashboard_commands
