#include "src/command_bindings/answers.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// The dashboard deletes the account the token names; the connection and
// everything stored on the desktop stay.
Answer delete_user(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::text, .no_client_key = "get_client_not_defined"};
  return run_in_frame<op_index("DeleteUser")>(ctx, kFrame, args.get<std::string>("token"),
                                              olv_dashboard::DeleteUserObj{},
                                              [](const olv_dashboard::StandardReply&) {
                                                return command_bindings::status_answer("user_deleted");
                                              });
}

}  // namespace olv::dashboard_commands
