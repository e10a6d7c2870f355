#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/check_auth/check_auth.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/artifacts.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"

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

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::echo(pb::Request<pb::EchoObj> request) const {
  return pb::transport::reply(routes::echo(std::move(request.message)));
}

pb::CallResult<pb::GetInfoReply> OlvDasbhoardRoutes::get_info(pb::Request<pb::GetInfoObj>) const {
  return answer(routes::get_info());
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::register_user(pb::Request<pb::RegisterUserObj> request) const {
  return answer(routes::register_user(request.message));
}

pb::CallResult<pb::LoginReply> OlvDasbhoardRoutes::login(pb::Request<pb::LoginObj> request) const {
  return answer(routes::login(request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::resend_activation_email(
    pb::Request<pb::ResendActivationEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(resend_activation_email_impl(*user));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::change_password(
    pb::Request<pb::ChangePasswordObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::change_password(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::forgot_password(
    pb::Request<pb::ForgotPasswordObj> request) const {
  return answer(routes::forgot_password(request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_user(pb::Request<pb::DeleteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_user(*user));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::invite_user(pb::Request<pb::InviteUserObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::invite_user(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::accept_invite(pb::Request<pb::AcceptInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::accept_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::reject_invite(pb::Request<pb::RejectInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::reject_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_invite(pb::Request<pb::DeleteInviteObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::delete_invite(*user, request.message));
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::send_extension_email(pb::Request<pb::SendExtensionEmailObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::send_extension_email(*user, request.message));
}

pb::CallResult<pb::GetUserInfoReply> OlvDasbhoardRoutes::get_user_info(pb::Request<pb::GetUserInfoObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::get_user_info(*user));
}

pb::CallResult<pb::UsersList> OlvDasbhoardRoutes::search_user_by_username(
    pb::Request<pb::SearchUserByUsernameObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return pb::transport::reply(routes::search_user_by_username(request.message));
}

pb::CallResult<pb::ObjectAddedReply> OlvDasbhoardRoutes::add_workspace(pb::Request<pb::AddWorkspaceObj> request) const {
  return as_caller(request, routes::add_workspace);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::rename_workspace(pb::Request<pb::RenameWorkspaceObj> request) const {
  return as_caller(request, routes::rename_workspace);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::leave_workspace(pb::Request<pb::LeaveWorkspaceObj> request) const {
  return as_caller(request, routes::leave_workspace);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::remove_user_from_workspace(pb::Request<pb::RemoveUserFromWorkspaceObj> request) const {
  return as_caller(request, routes::remove_user_from_workspace);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_workspace(pb::Request<pb::DeleteWorkspaceObj> request) const {
  return as_caller(request, routes::delete_workspace);
}

pb::CallResult<pb::ObjectAddedReply> OlvDasbhoardRoutes::add_role(pb::Request<pb::AddRoleObj> request) const {
  return as_caller(request, routes::add_role);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::assign_role_to_user(pb::Request<pb::AssignRoleToUserObj> request) const {
  return as_caller(request, routes::assign_role_to_user);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::remove_role_from_user(pb::Request<pb::RemoveRoleFromUserObj> request) const {
  return as_caller(request, routes::remove_role_from_user);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::update_role(pb::Request<pb::UpdateRoleObj> request) const {
  return as_caller(request, routes::update_role);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_role(pb::Request<pb::DeleteRoleObj> request) const {
  return as_caller(request, routes::delete_role);
}

pb::CallResult<pb::ObjectAddedReply> OlvDasbhoardRoutes::add_group(pb::Request<pb::AddGroupObj> request) const {
  return as_caller(request, routes::add_group);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::update_group_settings(pb::Request<pb::UpdateGroupSettingsObj> request) const {
  return as_caller(request, routes::update_group_settings);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::rename_group(pb::Request<pb::RenameGroupObj> request) const {
  return as_caller(request, routes::rename_group);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_group(pb::Request<pb::DeleteGroupObj> request) const {
  return as_caller(request, routes::delete_group);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::add_user_to_group(pb::Request<pb::AddUserToGroupObj> request) const {
  return as_caller(request, routes::add_user_to_group);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::remove_user_from_group(pb::Request<pb::RemoveUserFromGroupObj> request) const {
  return as_caller(request, routes::remove_user_from_group);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::set_group_member_permissions(pb::Request<pb::SetGroupMemberPermissionsObj> request) const {
  return as_caller(request, routes::set_group_member_permissions);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::add_feedback_entry(pb::Request<pb::AddFeedbackEntryObj> request) const {
  return as_caller(request, routes::add_feedback_entry);
}

pb::CallResult<pb::GetFeedbackEntriesReply> OlvDasbhoardRoutes::get_feedback_entries(pb::Request<pb::GetFeedbackEntriesObj> request) const {
  return as_caller(request, routes::get_feedback_entries);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_feedback_entry(pb::Request<pb::DeleteFeedbackEntryObj> request) const {
  return as_caller(request, routes::delete_feedback_entry);
}

pb::CallResult<pb::GetLastFeedbackTimestampReply> OlvDasbhoardRoutes::get_last_feedback_timestamp(pb::Request<pb::GetLastFeedbackTimestampObj> request) const {
  return as_caller(request, routes::get_last_feedback_timestamp);
}

pb::CallResult<pb::GetAvailableResourcesReply> OlvDasbhoardRoutes::get_available_resources(
    pb::Request<pb::GetAvailableResourcesObj> request) const {
  auto user = caller(request);
  if (!user) return std::unexpected(std::move(user.error()));
  return answer(routes::get_available_resources(*user));
}

// Artifact storage endpoints and artifacts.
pb::CallResult<pb::ListArtifactEndpointsReply> OlvDasbhoardRoutes::list_artifact_endpoints(pb::Request<pb::ListArtifactEndpointsObj> request) const {
  return as_caller(request, routes::list_artifact_endpoints);
}

pb::CallResult<pb::ObjectAddedReply> OlvDasbhoardRoutes::create_artifact_endpoint(pb::Request<pb::CreateArtifactEndpointObj> request) const {
  return as_caller(request, routes::create_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::update_artifact_endpoint(pb::Request<pb::UpdateArtifactEndpointObj> request) const {
  return as_caller(request, routes::update_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_artifact_endpoint(pb::Request<pb::DeleteArtifactEndpointObj> request) const {
  return as_caller(request, routes::delete_artifact_endpoint);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::set_active_artifact_endpoint(pb::Request<pb::SetActiveArtifactEndpointObj> request) const {
  return as_caller(request, routes::set_active_artifact_endpoint);
}

pb::CallResult<pb::InitUploadReply> OlvDasbhoardRoutes::init_upload(pb::Request<pb::InitUploadObj> request) const {
  return as_caller(request, routes::init_upload);
}

pb::CallResult<pb::ListArtifactsReply> OlvDasbhoardRoutes::list_artifacts(pb::Request<pb::ListArtifactsObj> request) const {
  return as_caller(request, routes::list_artifacts);
}

pb::CallResult<pb::StandardReply> OlvDasbhoardRoutes::delete_artifact(pb::Request<pb::DeleteArtifactObj> request) const {
  return as_caller(request, routes::delete_artifact);
}

pb::CallResult<pb::CreateArtifactDownloadLinkReply> OlvDasbhoardRoutes::create_artifact_download_link(pb::Request<pb::CreateArtifactDownloadLinkObj> request) const {
  return as_caller(request, routes::create_artifact_download_link);
}

}  // namespace olv::dashboard_server::routes
