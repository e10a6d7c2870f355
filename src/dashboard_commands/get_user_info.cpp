#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/high_level_objects/views.h"

namespace olv::dashboard_commands {

Answer get_user_info(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "get_user_info_error", .failure = Failure::error_message_object};
  return run_in_frame<op_index("GetUserInfo")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::GetUserInfoObj{},
      [](const olv_dashboard::GetUserInfoReply& r) -> Answer {
        if (!r.user_info)
          return std::unexpected(answer_object({{"error", "no_user_info"}, {"message", "User information not found"}}));
        const auto& u = *r.user_info;
        return json::to_ordered(high_level_objects::UserInfoHighLevel{u.id, u.username, u.email, u.is_activated});
      });
}

}  // namespace olv::dashboard_commands
