#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, UpdateArtifactEndpointPayload& out) {
  return json::Struct("UpdateArtifactEndpointPayload")
      .field("workspaceId", out.workspace_id)
      .field("endpointId", out.endpoint_id)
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
      .field("clearAccessKeyId", out.clear_access_key_id)
      .field("clearSecretAccessKey", out.clear_secret_access_key)
      .read(n);
}

Answer update_artifact_endpoint(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "update_artifact_endpoint_error"};
  auto p = args.get<UpdateArtifactEndpointPayload>("payload");
  olv_dashboard::UpdateArtifactEndpointObj request;
  request.workspace_id = std::move(p.workspace_id);
  request.endpoint_id = std::move(p.endpoint_id);
  request.name = std::move(p.name);
  request.endpoint = std::move(p.endpoint);
  request.region = std::move(p.region);
  request.bucket = std::move(p.bucket);
  request.public_base_url = std::move(p.public_base_url);
  request.path_style = p.path_style;
  request.key_prefix = std::move(p.key_prefix);
  request.access_key_id = std::move(p.access_key_id);
  request.secret_access_key = std::move(p.secret_access_key);
  request.clear_access_key_id = p.clear_access_key_id;
  request.clear_secret_access_key = p.clear_secret_access_key;
  request.provider = std::move(p.provider);
  return run_in_frame<op_index("UpdateArtifactEndpoint")>(
      ctx, kFrame, args.get<std::string>("token"), std::move(request),
      [](const olv_dashboard::StandardReply&) { return plain_success(); });
}

}  // namespace olv::dashboard_admin_commands
