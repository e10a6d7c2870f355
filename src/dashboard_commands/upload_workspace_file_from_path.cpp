/*
 * Sends a local file into the workspace's file tree through the shared upload loop, with an
 * initialising request of its own.
 */
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/upload_from_path.h"

namespace olv::dashboard_commands {

// As a new file of the workspace's file tree.
Answer upload_workspace_file_from_path(CommandContext& ctx, const Args& args) {
  // artifact_upload stays false, so a missing path answers "metadata_error" with the bare system
  // text, and a chunk reply marked complete still leads to the final 100 event.
  static constexpr UploadVariant kVariant{.init_error_key = "init_workspace_file_upload_error"};
  const UploadRequest request = upload_request(args);
  olv_dashboard::InitWorkspaceFileUploadObj message;
  message.filename = args.get<std::string>("filename");
  message.workspace_id = args.get<std::string>("workspaceId");
  message.parent_id = args.get<std::optional<std::string>>("parentId");
  message.content_type = "application/octet-stream";
  message.visibility = args.get<std::optional<std::string>>("visibility");
  return run_upload(ctx, kVariant, request,
                    initialising_call<op_index("InitWorkspaceFileUpload")>(std::move(message), request.token));
}

}  // namespace olv::dashboard_commands
