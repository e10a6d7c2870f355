#include "olv_dashboard/proto/messages_json.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/workspace_file_query.h"
#include "src/dashboard_commands/workspace_files_json.h"

namespace olv::dashboard_commands {

json::Ordered list_workspace_files_answer(const olv_dashboard::ListWorkspaceFilesReply& reply) {
  return write_json(WorkspaceFilesAnswer{.files = reply.files});
}

Answer list_workspace_files(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "list_workspace_files_error"};
  return run_in_frame<op_index("ListWorkspaceFiles")>(
      ctx, kFrame, args.get<std::string>("token"), workspace_file_query(args),
      list_workspace_files_answer);
}

}  // namespace olv::dashboard_commands
