/*
 * Lists a workspace's artifact storage endpoints: the protocol entries in the reply are converted
 * one by one to the interface's own entry type, then written as JSON with a status.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

// Supplies the read_json and write_json functions that list_json.h declares for these types.
OLV_JSON_FIELDS_IO(ArtifactEndpointEntry)
OLV_JSON_FIELDS_IO(ArtifactEndpointsAnswer)

Answer list_artifact_endpoints(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "list_artifact_endpoints_error"};
  return run_in_frame<op_index("ListArtifactEndpoints")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::ListArtifactEndpointsObj{args.get<std::string>("workspaceId")},
      [](olv_dashboard::ListArtifactEndpointsReply& reply) {
        ArtifactEndpointsAnswer answer;
        // Sized first so that index i exists in both lists and the order is kept. With no
        // endpoints the answer is an empty list, still with status "ok".
        answer.endpoints.resize(reply.endpoints.size());
        for (std::size_t i = 0; i < reply.endpoints.size(); ++i)
          json::assign_by_name(answer.endpoints[i], std::move(reply.endpoints[i]));
        return write_json(answer);
      });
}

}  // namespace olv::dashboard_admin_commands
