#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_files.h"

namespace olv::dashboard_server::routes {

namespace {

template <class M>
pb::CallResult<M> answer(utils::StatusOr<M> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return pb::transport::reply(std::move(*result));
}

// The caller's record id, or the status of check_auth.
template <class M>
utils::StatusOr<RecordId> caller(const pb::Request<M>& request) {
  auto user = check_auth(request.metadata);
  if (!user) return std::unexpected(std::move(user.error()));
  return std::move(*user->id);
}

// check_auth, then the operation with the caller's record id.
template <class M, class Operation>
auto as_caller(const pb::Request<M>& request, Operation&& operation) -> decltype(answer(operation(RecordId{}, request.message))) {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(operation(*user, request.message));
}

}  // namespace

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::echo(pb::Request<pb::EchoObj> request) const {
  return pb::transport::reply(routes::echo(std::move(request.message)));
}

pb::CallResult<pb::GetInfoReply> OlvDashboardRoutes::get_info(pb::Request<pb::GetInfoObj>) const {
  return answer(routes::get_info());
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::register_user(pb::Request<pb::RegisterUserObj> request) const {
  return answer(routes::register_user(request.message));
}

pb::CallResult<pb::LoginReply> OlvDashboardRoutes::login(pb::Request<pb::LoginObj> request) const {
  return answer(routes::login(request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::resend_activation_email(
    pb::Request<pb::ResendActivationEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(resend_activation_email_impl(*user));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::change_password(
    pb::Request<pb::ChangePasswordObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::change_password(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::forgot_password(
    pb::Request<pb::ForgotPasswordObj> request) const {
  return answer(routes::forgot_password(request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_user(pb::Request<pb::DeleteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_user(*user));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::invite_user(pb::Request<pb::InviteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::invite_user(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::accept_invite(pb::Request<pb::AcceptInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::accept_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::reject_invite(pb::Request<pb::RejectInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::reject_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_invite(pb::Request<pb::DeleteInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::send_extension_email(pb::Request<pb::SendExtensionEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::send_extension_email(*user, request.message));
}

pb::CallResult<pb::GetUserInfoReply> OlvDashboardRoutes::get_user_info(pb::Request<pb::GetUserInfoObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::get_user_info(*user));
}

pb::CallResult<pb::UsersList> OlvDashboardRoutes::search_user_by_username(
    pb::Request<pb::SearchUserByUsernameObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return pb::transport::reply(routes::search_user_by_username(request.message));
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_workspace(pb::Request<pb::AddWorkspaceObj> request) const {
  return as_caller(request, routes::add_workspace);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::rename_workspace(pb::Request<pb::RenameWorkspaceObj> request) const {
  return as_caller(request, routes::rename_workspace);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::leave_workspace(pb::Request<pb::LeaveWorkspaceObj> request) const {
  return as_caller(request, routes::leave_workspace);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::remove_user_from_workspace(pb::Request<pb::RemoveUserFromWorkspaceObj> request) const {
  return as_caller(request, routes::remove_user_from_workspace);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_workspace(pb::Request<pb::DeleteWorkspaceObj> request) const {
  return as_caller(request, routes::delete_workspace);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_role(pb::Request<pb::AddRoleObj> request) const {
  return as_caller(request, routes::add_role);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::assign_role_to_user(pb::Request<pb::AssignRoleToUserObj> request) const {
  return as_caller(request, routes::assign_role_to_user);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::remove_role_from_user(pb::Request<pb::RemoveRoleFromUserObj> request) const {
  return as_caller(request, routes::remove_role_from_user);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_role(pb::Request<pb::UpdateRoleObj> request) const {
  return as_caller(request, routes::update_role);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_role(pb::Request<pb::DeleteRoleObj> request) const {
  return as_caller(request, routes::delete_role);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_group(pb::Request<pb::AddGroupObj> request) const {
  return as_caller(request, routes::add_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_group_settings(pb::Request<pb::UpdateGroupSettingsObj> request) const {
  return as_caller(request, routes::update_group_settings);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::rename_group(pb::Request<pb::RenameGroupObj> request) const {
  return as_caller(request, routes::rename_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_group(pb::Request<pb::DeleteGroupObj> request) const {
  return as_caller(request, routes::delete_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::add_user_to_group(pb::Request<pb::AddUserToGroupObj> request) const {
  return as_caller(request, routes::add_user_to_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::remove_user_from_group(pb::Request<pb::RemoveUserFromGroupObj> request) const {
  return as_caller(request, routes::remove_user_from_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::set_group_member_permissions(pb::Request<pb::SetGroupMemberPermissionsObj> request) const {
  return as_caller(request, routes::set_group_member_permissions);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::add_feedback_entry(pb::Request<pb::AddFeedbackEntryObj> request) const {
  return as_caller(request, routes::add_feedback_entry);
}

pb::CallResult<pb::GetFeedbackEntriesReply> OlvDashboardRoutes::get_feedback_entries(pb::Request<pb::GetFeedbackEntriesObj> request) const {
  return as_caller(request, routes::get_feedback_entries);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_feedback_entry(pb::Request<pb::DeleteFeedbackEntryObj> request) const {
  return as_caller(request, routes::delete_feedback_entry);
}

pb::CallResult<pb::GetLastFeedbackTimestampReply> OlvDashboardRoutes::get_last_feedback_timestamp(pb::Request<pb::GetLastFeedbackTimestampObj> request) const {
  return as_caller(request, routes::get_last_feedback_timestamp);
}

pb::CallResult<pb::GetAvailableResourcesReply> OlvDashboardRoutes::get_available_resources(
    pb::Request<pb::GetAvailableResourcesObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::get_available_resources(*user));
}

// Workspace files, sandbox grants and uploads.
pb::CallResult<pb::ListWorkspaceFilesReply> OlvDashboardRoutes::list_workspace_files(pb::Request<pb::ListWorkspaceFilesObj> request) const {
  return as_caller(request, routes::list_workspace_files);
}

pb::CallResult<pb::CountWorkspaceFilesReply> OlvDashboardRoutes::count_workspace_files(pb::Request<pb::ListWorkspaceFilesObj> request) const {
  return as_caller(request, routes::count_workspace_files);
}

pb::CallResult<pb::ListWorkspaceFilesReply> OlvDashboardRoutes::list_dir(pb::Request<pb::ListDirObj> request) const {
  return as_caller(request, routes::list_dir);
}

pb::CallResult<pb::CountWorkspaceFilesReply> OlvDashboardRoutes::count_files(pb::Request<pb::ListDirObj> request) const {
  return as_caller(request, routes::count_files);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::create_workspace_folder(pb::Request<pb::CreateWorkspaceFolderObj> request) const {
  return as_caller(request, routes::create_workspace_folder);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::create_folder(pb::Request<pb::CreateFolderObj> request) const {
  return as_caller(request, routes::create_folder);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::rename_workspace_file(pb::Request<pb::RenameWorkspaceFileObj> request) const {
  return as_caller(request, routes::rename_workspace_file);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::move_workspace_file(pb::Request<pb::MoveWorkspaceFileObj> request) const {
  return as_caller(request, routes::move_workspace_file);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::link_workspace_folder_to_group(pb::Request<pb::LinkWorkspaceFolderToGroupObj> request) const {
  return as_caller(request, routes::link_workspace_folder_to_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::unlink_workspace_folder_from_group(pb::Request<pb::UnlinkWorkspaceFolderFromGroupObj> request) const {
  return as_caller(request, routes::unlink_workspace_folder_from_group);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_workspace_file_permissions(pb::Request<pb::UpdateWorkspaceFilePermissionsObj> request) const {
  return as_caller(request, routes::update_workspace_file_permissions);
}

pb::CallResult<pb::ListFilesystemSandboxGrantsReply> OlvDashboardRoutes::list_filesystem_sandbox_grants(pb::Request<pb::ListFilesystemSandboxGrantsObj> request) const {
  return as_caller(request, routes::list_filesystem_sandbox_grants);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_filesystem_sandbox_grant(pb::Request<pb::AddFilesystemSandboxGrantObj> request) const {
  return as_caller(request, routes::add_filesystem_sandbox_grant);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_filesystem_sandbox_grant(pb::Request<pb::UpdateFilesystemSandboxGrantObj> request) const {
  return as_caller(request, routes::update_filesystem_sandbox_grant);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_filesystem_sandbox_grant(pb::Request<pb::DeleteFilesystemSandboxGrantObj> request) const {
  return as_caller(request, routes::delete_filesystem_sandbox_grant);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_workspace_file(pb::Request<pb::DeleteWorkspaceFileObj> request) const {
  return as_caller(request, routes::delete_workspace_file);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_file(pb::Request<pb::DeleteFileObj> request) const {
  return as_caller(request, routes::delete_file);
}

pb::CallResult<pb::InitUploadReply> OlvDashboardRoutes::init_workspace_file_upload(pb::Request<pb::InitWorkspaceFileUploadObj> request) const {
  return as_caller(request, routes::init_workspace_file_upload);
}

pb::CallResult<pb::InitUploadReply> OlvDashboardRoutes::init_workspace_file_replacement(pb::Request<pb::InitWorkspaceFileReplacementObj> request) const {
  return as_caller(request, routes::init_workspace_file_replacement);
}

pb::CallResult<pb::UploadChunkReply> OlvDashboardRoutes::upload_chunk(pb::Request<pb::UploadChunkObj> request) const {
  return as_caller(request, routes::upload_chunk);
}

pb::CallResult<pb::CreateArtifactDownloadLinkReply> OlvDashboardRoutes::create_workspace_file_download_link(pb::Request<pb::CreateWorkspaceFileDownloadLinkObj> request) const {
  return as_caller(request, routes::create_workspace_file_download_link);
}

pb::CallResult<pb::CreateArtifactDownloadLinkReply> OlvDashboardRoutes::create_file_download_link(pb::Request<pb::CreateFileDownloadLinkObj> request) const {
  return as_caller(request, routes::create_file_download_link);
}


// Artifact storage endpoints and artifacts.
pb::CallResult<pb::ListArtifactEndpointsReply> OlvDashboardRoutes::list_artifact_endpoints(pb::Request<pb::ListArtifactEndpointsObj> request) const {
  return as_caller(request, routes::list_artifact_endpoints);
}

pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::create_artifact_endpoint(pb::Request<pb::CreateArtifactEndpointObj> request) const {
  return as_caller(request, routes::create_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_artifact_endpoint(pb::Request<pb::UpdateArtifactEndpointObj> request) const {
  return as_caller(request, routes::update_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_artifact_endpoint(pb::Request<pb::DeleteArtifactEndpointObj> request) const {
  return as_caller(request, routes::delete_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::set_active_artifact_endpoint(pb::Request<pb::SetActiveArtifactEndpointObj> request) const {
  return as_caller(request, routes::set_active_artifact_endpoint);
}

pb::CallResult<pb::InitUploadReply> OlvDashboardRoutes::init_upload(pb::Request<pb::InitUploadObj> request) const {
  return as_caller(request, routes::init_upload);
}

pb::CallResult<pb::ListArtifactsReply> OlvDashboardRoutes::list_artifacts(pb::Request<pb::ListArtifactsObj> request) const {
  return as_caller(request, routes::list_artifacts);
}

pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_artifact(pb::Request<pb::DeleteArtifactObj> request) const {
  return as_caller(request, routes::delete_artifact);
}

pb::CallResult<pb::CreateArtifactDownloadLinkReply> OlvDashboardRoutes::create_artifact_download_link(pb::Request<pb::CreateArtifactDownloadLinkObj> request) const {
  return as_caller(request, routes::create_artifact_download_link);
}
// Resources.
pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_model(pb::Request<pb::AddModelObj> r) const { return as_caller(r, routes::add_model); }
pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_agent(pb::Request<pb::AddAgentObj> r) const { return as_caller(r, routes::add_agent); }
pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_tool(pb::Request<pb::AddToolObj> r) const { return as_caller(r, routes::add_tool); }
pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_extension(pb::Request<pb::AddExtensionObj> r) const { return as_caller(r, routes::add_extension); }
pb::CallResult<pb::ObjectAddedReply> OlvDashboardRoutes::add_server(pb::Request<pb::AddServerObj> r) const { return as_caller(r, routes::add_server); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_model(pb::Request<pb::UpdateModelObj> r) const { return as_caller(r, routes::update_model); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_agent(pb::Request<pb::UpdateAgentObj> r) const { return as_caller(r, routes::update_agent); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_tool(pb::Request<pb::UpdateToolObj> r) const { return as_caller(r, routes::update_tool); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_extension(pb::Request<pb::UpdateExtensionObj> r) const { return as_caller(r, routes::update_extension); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::update_server(pb::Request<pb::UpdateServerObj> r) const { return as_caller(r, routes::update_server); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_model(pb::Request<pb::DeleteModelObj> r) const { return as_caller(r, routes::delete_model); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_agent(pb::Request<pb::DeleteAgentObj> r) const { return as_caller(r, routes::delete_agent); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_tool(pb::Request<pb::DeleteToolObj> r) const { return as_caller(r, routes::delete_tool); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_extension(pb::Request<pb::DeleteExtensionObj> r) const { return as_caller(r, routes::delete_extension); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::delete_server(pb::Request<pb::DeleteServerObj> r) const { return as_caller(r, routes::delete_server); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::link_model(pb::Request<pb::LinkModelObj> r) const { return as_caller(r, routes::link_model); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::link_agent(pb::Request<pb::LinkAgentObj> r) const { return as_caller(r, routes::link_agent); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::link_tool(pb::Request<pb::LinkToolObj> r) const { return as_caller(r, routes::link_tool); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::link_extension(pb::Request<pb::LinkExtensionObj> r) const { return as_caller(r, routes::link_extension); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::unlink_model(pb::Request<pb::UnlinkModelObj> r) const { return as_caller(r, routes::unlink_model); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::unlink_agent(pb::Request<pb::UnlinkAgentObj> r) const { return as_caller(r, routes::unlink_agent); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::unlink_tool(pb::Request<pb::UnlinkToolObj> r) const { return as_caller(r, routes::unlink_tool); }
pb::CallResult<pb::StandardReply> OlvDashboardRoutes::unlink_extension(pb::Request<pb::UnlinkExtensionObj> r) const { return as_caller(r, routes::unlink_extension); }

namespace {

// The routes, each call inside the server's scope.
class ServerRoutes final : public pb::Dashboard {
 public:
  explicit ServerRoutes(ServerContext context) : context_(std::move(context)) {}

  bool runs_inline(std::size_t k) const override { return routes_.runs_inline(k); }

#define OLV_DASHBOARD_SCOPED_OPERATION(k, Name, method_name, RequestType, ReplyType) \
  pb::CallResult<pb::ReplyType> method_name(pb::Request<pb::RequestType> request) const override { \
    const ServerScope scope(&context_);                                                          \
    return routes_.method_name(std::move(request));                                              \
  }
  OLV_DASHBOARD_OPERATIONS(OLV_DASHBOARD_SCOPED_OPERATION)
#undef OLV_DASHBOARD_SCOPED_OPERATION

 private:
  ServerContext context_;
  OlvDashboardRoutes routes_;
};

}  // namespace

std::shared_ptr<const pb::Dashboard> serve(ServerContext context) {
  return std::make_shared<ServerRoutes>(std::move(context));
}

}  // namespace olv::dashboard_server::routes
