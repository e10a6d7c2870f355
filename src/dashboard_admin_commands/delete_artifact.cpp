/*
 * Deletes one artifact, named by its workspace id and its own id, and passes the dashboard's
 * standard reply back.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer delete_artifact(CommandContext& ctx, const Args& args) {
  // Sets just the error key; the failure style stays at the frame's default.
  static constexpr Frame kFrame{.error_key = "delete_artifact_error"};
  return run_in_frame<op_index("DeleteArtifact")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::DeleteArtifactObj{args.get<std::string>("workspaceId"), args.get<std::string>("artifactId")},
      reply_success<olv_dashboard::StandardReply>);
}

}  // namespace olv::dashboard_admin_commands
