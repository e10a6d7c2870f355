/*
 * Renames a group with one RenameGroup request and answers a plain ok, dropping the reply's texts.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer rename_group(CommandContext& ctx, const Args& args) {
  // The key becomes the failure's "status", with the unprefixed error text as "message".
  static constexpr Frame kFrame{.error_key = "rename_group_error", .authorize_after_lock = true};
  return run_in_frame<op_index("RenameGroup")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::RenameGroupObj{args.get<std::string>("workspaceId"), args.get<std::string>("groupId"), args.get<std::string>("newName")},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
