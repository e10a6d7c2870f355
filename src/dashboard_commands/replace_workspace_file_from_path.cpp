#include "src/dashboard_commands/commands.h"

#include "olv_dashboard/olv_dashboard_client/src/add_authorization.h"
#include "src/dashboard_commands/upload_from_path.h"

namespace olv::dashboard_commands {

command_bindings::Answer replace_workspace_file_from_path(command_bindings::CommandContext& ctx,
                                                          const command_bindings::Args& args) {
  static constexpr UploadVariant kVariant{.init_error_key = "init_workspace_file_replacement_error",
                                          .empty_file_is_done = true};
  const std::string token = args.get<std::string>("token");
  olv_dashboard::InitWorkspaceFileReplacementObj message;
  message.workspace_id = args.get<std::string>("workspaceId");
  message.file_id = args.get<std::string>("fileId");
  message.filename = args.get<std::string>("filename");
  message.content_type = "application/octet-stream";
  return run_upload(ctx, kVariant, {args.get<std::string>("filePath"), token, args.get<std::string>("eventTag")},
                    [&](olv_dashboard::DashboardClient& client, std::uint64_t size)
                        -> olv_dashboard::transport::CallResult<olv_dashboard::InitUploadReply> {
                      message.file_size = size;
                      auto request = olv_dashboard::authorized(std::move(message), token);
                      if (!request) return std::unexpected(std::move(request.error()));
                      return client.init_workspace_file_replacement(std::move(*request));
                    });
}

}  // namespace olv::dashboard_commands
