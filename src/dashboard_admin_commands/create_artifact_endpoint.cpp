/*
 * Creates an artifact storage endpoint from a single "payload" record, which is read by its field
 * list, moved by name into the protocol request and sent through the frame.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, CreateArtifactEndpointPayload& out) { return json::read_fields(n, out); }

Answer create_artifact_endpoint(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "create_artifact_endpoint_error"};
  auto p = args.get<CreateArtifactEndpointPayload>("payload");
  olv_dashboard::CreateArtifactEndpointObj request;
  // Empties `p`, access keys included, so read nothing from it afterwards. A field added to the
  // payload needs one of the same name in the request to be carried over.
  json::assign_by_name(request, std::move(p));
  // Only the new id is passed on.
  return run_in_frame<op_index("CreateArtifactEndpoint")>(
      ctx, kFrame, args.get<std::string>("token"), std::move(request),
      [](const olv_dashboard::ObjectAddedReply& reply) {
        return write_json(CreatedIdAnswer{reply.created_id});
      });
}

}  // namespace olv::dashboard_admin_commands
