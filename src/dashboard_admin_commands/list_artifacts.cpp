#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

std::vector<json::Ordered> artifacts_to_json_values(std::vector<olv_dashboard::ArtifactObject> artifacts) {
  std::vector<json::Ordered> out;
  out.reserve(artifacts.size());
  for (const auto& artifact : artifacts) {
    json::Ordered entry = olv_dashboard::write_json(artifact);
    // The map's pairs in key order, so that equal artifacts read the same.
    entry["metadata"] = json::Ordered(json::Value(artifact.metadata));
    out.push_back(std::move(entry));
  }
  return out;
}

Answer list_artifacts(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "list_artifacts_error"};
  return run_in_frame<op_index("ListArtifacts")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::ListArtifactsObj{args.get<std::string>("workspaceId")},
      [](olv_dashboard::ListArtifactsReply& reply) {
        json::Ordered list = json::Ordered::array();
        for (auto& entry : artifacts_to_json_values(std::move(reply.artifacts))) list.push_back(std::move(entry));
        return answer_object({{"status", "ok"}, {"artifacts", std::move(list)}});
      });
}

}  // namespace olv::dashboard_admin_commands
