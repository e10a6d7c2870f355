#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/upload_from_path.h"

namespace olv::dashboard_commands {

// As the new content of an existing workspace file.
Answer replace_workspace_file_from_path(CommandContext& ctx, const Args& args) {
  static constexpr UploadVariant kVariant{.init_error_key = "init_workspace_file_replacement_error",
                                          .empty_file_is_done = true};
  const UploadRequest request = upload_request(args);
  olv_dashboard::InitWorkspaceFileReplacementObj message;
  message.workspace_id = args.get<std::string>("workspaceId");
  message.file_id = args.get<std::string>("fileId");
  message.filename = args.get<std::string>("filename");
  message.content_type = "application/octet-stream";
  return run_upload(ctx, kVariant, request,
                    initialising_call<op_index("InitWorkspaceFileReplacement")>(std::move(message), request.token));
}

}  // namespace olv::dashboard_commands
