/*
 * Makes one storage endpoint the active one of a workspace by sending a single
 * SetActiveArtifactEndpoint request.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer set_active_artifact_endpoint(CommandContext& ctx, const Args& args) {
  // Failures carry this key as "status". On success the reply's texts are dropped for a plain ok.
  static constexpr Frame kFrame{.error_key = "set_active_artifact_endpoint_error"};
  return run_in_frame<op_index("SetActiveArtifactEndpoint")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::SetActiveArtifactEndpointObj{args.get<std::string>("workspaceId"), args.get<std::string>("endpointId")},
      [](const olv_dashboard::StandardReply&) { return plain_success(); });
}

}  // namespace olv::dashboard_admin_commands
