#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, CreateArtifactEndpointPayload& out) {
  return json::Struct("CreateArtifactEndpointPayload")
      .field("workspaceId", out.workspace_id)
      .field("provider", out.provider)
      .field("name", out.name)
      .field("endpoint", out.endpoint)
      .field("region", out.region)
      .field("bucket", out.bucket)
      .field("publicBaseUrl", out.public_base_url)
      .field("pathStyle", out.path_style)
      .field("keyPrefix", out.key_prefix)
      .field("accessKeyId", out.access_key_id)
      .field("secretAccessKey", out.secret_access_key)
      .field("setActive", out.set_active)
      .read(n);
}

Answer create_artifact_endpoint(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "create_artifact_endpoint_error"};
  auto p = args.get<CreateArtifactEndpointPayload>("payload");
  olv_dashboard::CreateArtifactEndpointObj request;
  request.workspace_id = std::move(p.workspace_id);
  request.name = std::move(p.name);
  request.endpoint = std::move(p.endpoint);
  request.region = std::move(p.region);
  request.bucket = std::move(p.bucket);
  request.public_base_url = std::move(p.public_base_url);
  request.path_style = p.path_style;
  request.key_prefix = std::move(p.key_prefix);
  request.access_key_id = std::move(p.access_key_id);
  request.secret_access_key = std::move(p.secret_access_key);
  request.set_active = p.set_active;
  request.provider = std::move(p.provider);
  // Only the new id is passed on.
  return run_in_frame<op_index("CreateArtifactEndpoint")>(
      ctx, kFrame, args.get<std::string>("token"), std::move(request),
      [](const olv_dashboard::ObjectAddedReply& reply) {
        return answer_object({{"status", "ok"}, {"createdId", reply.created_id}});
      });
}

}  // namespace olv::dashboard_admin_commands
