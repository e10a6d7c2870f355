/*
 * Sends a local file to the dashboard as a workspace artifact: the initialising request is filled
 * from the call's arguments, and run_upload does the file checks, chunks and progress events.
 */
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/upload_from_path.h"

namespace olv::dashboard_commands {

// As an artifact of the workspace.
Answer upload_file_from_path(CommandContext& ctx, const Args& args) {
  static constexpr UploadVariant kVariant{.artifact_upload = true, .init_error_key = "init_upload_error"};
  const UploadRequest request = upload_request(args);
  olv_dashboard::InitUploadObj message;
  message.filename = args.get<std::string>("filename");
  message.workspace_id = args.get<std::string>("workspaceId");
  message.group_id = args.get<std::optional<std::string>>("groupId");
  message.content_type = "application/octet-stream";
  // file_size is still unset in message; initialising_call fills it in once run_upload has read
  // the size.
  return run_upload(ctx, kVariant, request,
                    initialising_call<op_index("InitUpload")>(std::move(message), request.token));
}

}  // namespace olv::dashboard_commands
