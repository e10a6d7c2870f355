#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "platform/json/write.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

std::vector<json::Ordered> endpoints_to_json_values(std::vector<olv_dashboard::ArtifactEndpointObject> endpoints) {
  std::vector<json::Ordered> out;
  out.reserve(endpoints.size());
  for (const auto& e : endpoints) {
    out.push_back(json::ObjectWriter()
                      .field("id", e.id)
                      .field("workspaceId", e.workspace_id)
                      .field("provider", e.provider)
                      .field("name", e.name)
                      .field("endpoint", e.endpoint)
                      .field("region", e.region)
                      .field("bucket", e.bucket)
                      .field("publicBaseUrl", e.public_base_url)
                      .field("pathStyle", e.path_style)
                      .field("keyPrefix", e.key_prefix)
                      .field("isActive", e.is_active)
                      .field("hasAccessKeyId", e.has_access_key_id)
                      .field("hasSecretAccessKey", e.has_secret_access_key)
                      .field("timestampCreated", e.timestamp_created)
                      .field("timestampUpdated", e.timestamp_updated)
                      .done());
  }
  return out;
}

Answer list_artifact_endpoints(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "list_artifact_endpoints_error"};
  return run_in_frame<op_index("ListArtifactEndpoints")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::ListArtifactEndpointsObj{args.get<std::string>("workspaceId")},
      [](olv_dashboard::ListArtifactEndpointsReply& reply) {
        json::Ordered list = json::Ordered::array();
        for (auto& entry : endpoints_to_json_values(std::move(reply.endpoints))) list.push_back(std::move(entry));
        return answer_object({{"status", "ok"}, {"endpoints", std::move(list)}});
      });
}

}  // namespace olv::dashboard_admin_commands
