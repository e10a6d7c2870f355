/*
 * Decodes the payload argument, moves it into the request and sends that, answering plain success
 * whatever the reply says.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, UpdateArtifactEndpointPayload& out) { return json::read_fields(n, out); }

Answer update_artifact_endpoint(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "update_artifact_endpoint_error"};
  auto p = args.get<UpdateArtifactEndpointPayload>("payload");
  olv_dashboard::UpdateArtifactEndpointObj request;
  // Members pair up by name, so renaming one on a single side breaks the pairing. The payload is
  // moved from and must not be read afterwards.
  json::assign_by_name(request, std::move(p));
  return run_in_frame<op_index("UpdateArtifactEndpoint")>(
      ctx, kFrame, args.get<std::string>("token"), std::move(request),
      [](const olv_dashboard::StandardReply&) { return plain_success(); });
}

}  // namespace olv::dashboard_admin_commands
