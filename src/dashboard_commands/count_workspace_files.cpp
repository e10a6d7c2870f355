#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/workspace_file_query.h"

namespace olv::dashboard_commands {

// The one command of its family whose answers are bare values.
Answer count_workspace_files(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::text, .no_client = NoClient::text};
  return run_in_frame<op_index("CountWorkspaceFiles")>(
      ctx, kFrame, args.get<std::string>("token"), workspace_file_query(args),
      [](const olv_dashboard::CountWorkspaceFilesReply& reply) { return json::Ordered(reply.count); });
}

}  // namespace olv::dashboard_commands
