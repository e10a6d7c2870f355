#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"

namespace olv::dashboard_commands {

// An absent or null new parent leaves the field off the wire; an empty text
// is sent as a present, empty field.
Answer move_workspace_file(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "move_workspace_file_error"};
  return run_in_frame<op_index("MoveWorkspaceFile")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::MoveWorkspaceFileObj{args.get<std::string>("workspaceId"), args.get<std::string>("fileId"),
                                          args.get<std::optional<std::string>>("newParentId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_commands
