#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/download_link_answer.h"

namespace olv::dashboard_commands {

Answer create_workspace_file_download_link(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "create_workspace_file_download_link_error"};
  return run_in_frame<op_index("CreateWorkspaceFileDownloadLink")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::CreateWorkspaceFileDownloadLinkObj{args.get<std::string>("workspaceId"),
                                                        args.get<std::string>("fileId")},
      download_link_answer);
}

}  // namespace olv::dashboard_commands
