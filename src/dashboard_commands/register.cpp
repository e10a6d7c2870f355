#include "olv_dashboard/proto/messages_json.h"
#include "src/command_bindings/describe.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_commands/answers.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/feedback_json.h"
#include "src/dashboard_commands/init_client.h"
#include "src/dashboard_commands/read_file_bytes.h"
#include "src/dashboard_commands/synced_state.h"
#include "src/high_level_objects/type_metadata.h"

void olv::command_bindings::register_dashboard_commands(Table& t) {
  using namespace olv::dashboard_commands;
  t.bind("init_client", init_client);
  // The account requests read from command arguments in their interface form.
  describe_message<olv_dashboard::LoginObj>(t, "olv_dashboard");
  describe_message<olv_dashboard::RegisterUserObj>(t, "olv_dashboard");
  describe_message<olv_dashboard::InviteUserObj>(t, "olv_dashboard");
  // Answers that are protocol messages as they are.
  describe_message<olv_dashboard::StandardReply>(t, "olv_dashboard");
  describe_message<olv_dashboard::UsersList>(t, "olv_dashboard");
  describe_message<olv_dashboard::UserResult>(t, "olv_dashboard");

  t.bind("upload_file_from_path", upload_file_from_path);
  t.bind("upload_workspace_file_from_path", upload_workspace_file_from_path);
  t.bind("replace_workspace_file_from_path", replace_workspace_file_from_path);
  t.bind("list_workspace_files", list_workspace_files);
  t.bind("count_workspace_files", count_workspace_files);
  t.bind("create_workspace_folder", create_workspace_folder);
  t.bind("create_workspace_file_download_link", create_workspace_file_download_link);
  t.bind("rename_workspace_file", rename_workspace_file);
  t.bind("move_workspace_file", move_workspace_file);
  t.bind("delete_workspace_file", delete_workspace_file);
  t.bind("update_workspace_file_permissions", update_workspace_file_permissions);
  t.bind("create_artifact_download_link", create_artifact_download_link);
  t.bind("read_file_bytes", read_file_bytes);

  t.bind("login", login);
  t.bind("register", register_user);
  t.bind("forgot_password", forgot_password);
  t.bind("change_password", change_password);
  t.bind("resend_activation_email", resend_activation_email);
  t.bind("get_user_info", get_user_info);
  t.bind("accept_invite", accept_invite);
  t.bind("reject_invite", reject_invite);
  t.bind("leave_workspace", leave_workspace);
  t.bind("delete_user", delete_user);
  t.bind("get_dashboard_feedback", get_dashboard_feedback);
  describe<FeedbackEntryHighLevel>(t, " A feedback entry without its group.", "olv::dashboard_commands");
  t.bind("delete_dashboard_feedback", delete_dashboard_feedback);
  t.bind("export_feedback_json", export_feedback_json);
  t.bind("test_dashboard_online", test_dashboard_online);
  t.bind("search_user", search_user);
  t.bind("get_and_sync_dashboard", get_and_sync_dashboard);
  t.bind("get_available_resources", get_available_resources);
  high_level_objects::describe_types(t);
  describe_synced_state_types(t);
  t.bind("add_group", add_group);

  describe<ReadFileBytesReply>(t, "Byte-level file payload returned to the dashboard UI.",
                               "olv::dashboard_commands::read_file_bytes");

  // The answers built from a reply (answers.h); the administration commands give them too.
  {
    constexpr std::string_view kModule = "olv::dashboard_commands";
    describe<ReplyAnswer>(t, " The dashboard's reply: its result, and its status text as the message.", kModule);
    describe<CreatedIdAnswer>(t, " The id of the object the dashboard created.", kModule);
    describe<CreatedAgentAnswer>(t, " The id of the agent the dashboard created.", kModule);
    describe<CreatedModelAnswer>(t, " The id of the model the dashboard created.", kModule);
    describe<CreatedRoleAnswer>(t, " The new role's id, with the dashboard's result and status text.", kModule);
    describe<CreatedFolderAnswer>(t, " The new folder's id, with the dashboard's result.", kModule);
    describe<DownloadLinkAnswer>(t, " A download link for the file, valid until expiresAtUnix (seconds).", kModule);
    describe<InitClientAnswer>(t, " The client is connected to the dashboard.", kModule);
    describe<WorkspaceFilesAnswer>(t, " The files and folders the query found.", kModule);
    describe<ArtifactUploadAnswer>(t, " Where the upload stands after its last chunk.", kModule);
    describe<WorkspaceFileUploadAnswer>(t, " Where the upload stands after its last chunk.", kModule);
  }
  describe_message<olv_dashboard::WorkspaceFileObject>(t, "olv_dashboard");
}
