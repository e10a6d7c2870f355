#include "platform/url/utf8.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer create_workspace(CommandContext& ctx, const Args& args) {
  // The dashboard's reply (with the new id) is not passed on.
  static constexpr Frame kFrame{.failure = Failure::text};
  const auto name = args.get<std::string>("name");
  const std::string_view trimmed = url::trim_white_space(name);
  // Answered before the slot is looked at, so also while no dashboard is connected.
  if (trimmed.empty())
    return std::unexpected(
        answer_object({{"error", "empty_workspace_name"}, {"message", "Workspace name cannot be empty"}}));
  return run_in_frame<op_index("AddWorkspace")>(ctx, kFrame, args.get<std::string>("token"),
                                                olv_dashboard::AddWorkspaceObj{std::string(trimmed)}, ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
