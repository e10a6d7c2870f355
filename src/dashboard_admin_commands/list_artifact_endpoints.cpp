#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

OLV_JSON_FIELDS_IO(ArtifactEndpointEntry)

std::vector<json::Ordered> endpoints_to_json_values(std::vector<olv_dashboard::ArtifactEndpointObject> endpoints) {
  std::vector<json::Ordered> out;
  out.reserve(endpoints.size());
  for (auto& e : endpoints) {
    ArtifactEndpointEntry entry;
    json::assign_by_name(entry, std::move(e));
    out.push_back(write_json(entry));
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
