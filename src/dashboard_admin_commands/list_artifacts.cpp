/*
 * Lists a workspace's artifacts: the reply's entries are moved unchanged into the answer, whose
 * field list writes them out through listed_artifact_json.
 */
#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Ordered listed_artifact_json(const olv_dashboard::ArtifactObject& artifact) {
  json::Ordered entry = olv_dashboard::write_json(artifact);
  // Going through json::Value sorts the pairs by key: metadata with "b" and "a" is written "a"
  // first, whatever order the map yields.
  entry["metadata"] = json::Ordered(json::Value(artifact.metadata));
  return entry;
}

OLV_JSON_FIELDS_IO(ArtifactsAnswer)

Answer list_artifacts(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "list_artifacts_error"};
  return run_in_frame<op_index("ListArtifacts")>(
      ctx, kFrame, args.get<std::string>("token"), olv_dashboard::ListArtifactsObj{args.get<std::string>("workspaceId")},
      [](olv_dashboard::ListArtifactsReply& reply) {
        // The reply comes as a non-const reference so that its list can be moved; `status` keeps
        // its default "ok".
        return write_json(ArtifactsAnswer{.artifacts = std::move(reply.artifacts)});
      });
}

}  // namespace olv::dashboard_admin_commands
