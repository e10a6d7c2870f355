/*
 * Gives the dashboard's calls their entry point: one override per operation, each taking a typed
 * request by value and answering a CallResult of that operation's reply type. The class has no
 * data members, so the object itself carries nothing from one call to the next; the server a call
 * works for is found through the scope of the thread it runs on. That is why one const instance
 * can answer calls for different servers, provided the right scope is entered before the call.
 * serve() ties a service to one context instead and hands it out as a shared pointer to const.
 */
#pragma once

#include <memory>

#include "olv_dashboard/proto/service/dashboard.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;

// The dashboard service. Each operation authenticates the caller first
// (all but Login, RegisterUser, ForgotPassword, Echo and GetInfo) and runs on
// the worker that the service dispatch gives it. On its own it works with the
// server of the calling thread's scope (outside any, the local dashboard's);
// serve() gives it a server of its own.
class OlvDashboardRoutes final : public pb::Dashboard {
 public:
  // Echo only copies its request into the reply.
  bool runs_inline(std::size_t k) const override { return pb::kOperations[k].name == "Echo"; }
  // Inside this class an unqualified echo(...) names this member and hides the namespace's free
  // echo(), so a call to the free function needs its namespace written out. That function moves
  // the message into a StandardReply with "ok" beside it. The same hiding applies to get_info.
  pb::CallResult<pb::StandardReply> echo(pb::Request<pb::EchoObj> request) const override;
  // The free get_info() takes no argument and answers the configured server's name. A
  // configuration that cannot be had becomes an Internal status carrying the configuration's own
  // error text.
  pb::CallResult<pb::GetInfoReply> get_info(pb::Request<pb::GetInfoObj> request) const override;
  pb::CallResult<pb::StandardReply> register_user(pb::Request<pb::RegisterUserObj> request) const override;
  // The one operation that answers a LoginReply; register_user and accept_invite answer a plain
  // StandardReply.
  pb::CallResult<pb::LoginReply> login(pb::Request<pb::LoginObj> request) const override;
  // Not one of the operations exempt from authentication, unlike register_user: the caller has to
  // be identified before a new mail is asked for.
  pb::CallResult<pb::StandardReply> resend_activation_email(
      pb::Request<pb::ResendActivationEmailObj> request) const override;
  // Needs an authenticated caller, whereas forgot_password is exempt because a user who has lost
  // the password could not pass that step.
  pb::CallResult<pb::StandardReply> change_password(pb::Request<pb::ChangePasswordObj> request) const override;
  pb::CallResult<pb::StandardReply> forgot_password(pb::Request<pb::ForgotPasswordObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_user(pb::Request<pb::DeleteUserObj> request) const override;
  // "invite_users" is both a workspace key and a group-level key. The first is looked up in the
  // workspace's roles, the second in the group's member permissions, so a check has to say which
  // of the two it means.
  pb::CallResult<pb::StandardReply> invite_user(pb::Request<pb::InviteUserObj> request) const override;
  pb::CallResult<pb::StandardReply> accept_invite(pb::Request<pb::AcceptInviteObj> request) const override;
  pb::CallResult<pb::StandardReply> reject_invite(pb::Request<pb::RejectInviteObj> request) const override;
  // By its description in the permission table, the workspace key invite_users also covers
  // managing pending invitations, so there is no separate key for withdrawing one.
  pb::CallResult<pb::StandardReply> delete_invite(pb::Request<pb::DeleteInviteObj> request) const override;
  pb::CallResult<pb::GetUserInfoReply> get_user_info(pb::Request<pb::GetUserInfoObj> request) const override;
  pb::CallResult<pb::UsersList> search_user_by_username(
      pb::Request<pb::SearchUserByUsernameObj> request) const override;
  pb::CallResult<pb::StandardReply> send_extension_email(
      pb::Request<pb::SendExtensionEmailObj> request) const override;

  // Workspaces, roles, groups, feedback and the resource snapshot.
  pb::CallResult<pb::ObjectAddedReply> add_workspace(pb::Request<pb::AddWorkspaceObj> request) const override;
  // The permission table puts renaming and deleting a workspace under one key, manage_workspace; a
  // role cannot grant the one without the other.
  pb::CallResult<pb::StandardReply> rename_workspace(pb::Request<pb::RenameWorkspaceObj> request) const override;
  pb::CallResult<pb::StandardReply> leave_workspace(pb::Request<pb::LeaveWorkspaceObj> request) const override;
  // Falls under manage_users by the table's description, a different key from
  // manage_group_members, which is about groups only.
  pb::CallResult<pb::StandardReply> remove_user_from_workspace(pb::Request<pb::RemoveUserFromWorkspaceObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_workspace(pb::Request<pb::DeleteWorkspaceObj> request) const override;
  // Creating a workspace, role or group answers an ObjectAddedReply; changing or deleting one
  // answers a StandardReply.
  pb::CallResult<pb::ObjectAddedReply> add_role(pb::Request<pb::AddRoleObj> request) const override;
  pb::CallResult<pb::StandardReply> assign_role_to_user(pb::Request<pb::AssignRoleToUserObj> request) const override;
  // Taking a role from a user can leave the workspace without a full administrator, as can
  // update_role and delete_role. ensure_roles_keep_full_admin judges just the list it is handed,
  // so the change has to be applied to that list before the helper is asked.
  pb::CallResult<pb::StandardReply> remove_role_from_user(pb::Request<pb::RemoveRoleFromUserObj> request) const override;
  pb::CallResult<pb::StandardReply> update_role(pb::Request<pb::UpdateRoleObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_role(pb::Request<pb::DeleteRoleObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> add_group(pb::Request<pb::AddGroupObj> request) const override;
  pb::CallResult<pb::StandardReply> update_group_settings(pb::Request<pb::UpdateGroupSettingsObj> request) const override;
  pb::CallResult<pb::StandardReply> rename_group(pb::Request<pb::RenameGroupObj> request) const override;
  // manage_groups covers creating, renaming and deleting groups. Adding and removing their members
  // has its own key, manage_group_members.
  pb::CallResult<pb::StandardReply> delete_group(pb::Request<pb::DeleteGroupObj> request) const override;
  pb::CallResult<pb::StandardReply> add_user_to_group(pb::Request<pb::AddUserToGroupObj> request) const override;
  // The group check goes by current membership: a permission entry that stays behind grants
  // nothing while the user is out, and counts again once the user is back in the member list.
  pb::CallResult<pb::StandardReply> remove_user_from_group(pb::Request<pb::RemoveUserFromGroupObj> request) const override;
  // Only "manage_resources" and "invite_users" are known group-level keys. An entry has effect
  // just while its user is a member, so permissions set for someone outside the group grant
  // nothing until add_user_to_group has run.
  pb::CallResult<pb::StandardReply> set_group_member_permissions(pb::Request<pb::SetGroupMemberPermissionsObj> request) const override;
  pb::CallResult<pb::StandardReply> add_feedback_entry(pb::Request<pb::AddFeedbackEntryObj> request) const override;
  pb::CallResult<pb::GetFeedbackEntriesReply> get_feedback_entries(pb::Request<pb::GetFeedbackEntriesObj> request) const override;
  // Reading and deleting feedback have separate keys, view_feedback and delete_feedback; holding
  // one does not imply the other.
  pb::CallResult<pb::StandardReply> delete_feedback_entry(pb::Request<pb::DeleteFeedbackEntryObj> request) const override;
  pb::CallResult<pb::GetLastFeedbackTimestampReply> get_last_feedback_timestamp(pb::Request<pb::GetLastFeedbackTimestampObj> request) const override;
  pb::CallResult<pb::GetAvailableResourcesReply> get_available_resources(
      pb::Request<pb::GetAvailableResourcesObj> request) const override;

  // Workspace files, sandbox grants and uploads.
  pb::CallResult<pb::ListWorkspaceFilesReply> list_workspace_files(pb::Request<pb::ListWorkspaceFilesObj> request) const override;
  // Takes the same request type as list_workspace_files, so a field added to ListWorkspaceFilesObj
  // reaches both the listing and the count.
  pb::CallResult<pb::CountWorkspaceFilesReply> count_workspace_files(pb::Request<pb::ListWorkspaceFilesObj> request) const override;
  pb::CallResult<pb::ListWorkspaceFilesReply> list_dir(pb::Request<pb::ListDirObj> request) const override;
  // Pairs with list_dir in the same way through ListDirObj, and shares its reply type with
  // count_workspace_files.
  pb::CallResult<pb::CountWorkspaceFilesReply> count_files(pb::Request<pb::ListDirObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> create_workspace_folder(pb::Request<pb::CreateWorkspaceFolderObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> create_folder(pb::Request<pb::CreateFolderObj> request) const override;
  pb::CallResult<pb::StandardReply> rename_workspace_file(pb::Request<pb::RenameWorkspaceFileObj> request) const override;
  pb::CallResult<pb::StandardReply> move_workspace_file(pb::Request<pb::MoveWorkspaceFileObj> request) const override;
  pb::CallResult<pb::StandardReply> link_workspace_folder_to_group(pb::Request<pb::LinkWorkspaceFolderToGroupObj> request) const override;
  pb::CallResult<pb::StandardReply> unlink_workspace_folder_from_group(pb::Request<pb::UnlinkWorkspaceFolderFromGroupObj> request) const override;
  pb::CallResult<pb::StandardReply> update_workspace_file_permissions(pb::Request<pb::UpdateWorkspaceFilePermissionsObj> request) const override;
  pb::CallResult<pb::ListFilesystemSandboxGrantsReply> list_filesystem_sandbox_grants(pb::Request<pb::ListFilesystemSandboxGrantsObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> add_filesystem_sandbox_grant(pb::Request<pb::AddFilesystemSandboxGrantObj> request) const override;
  pb::CallResult<pb::StandardReply> update_filesystem_sandbox_grant(pb::Request<pb::UpdateFilesystemSandboxGrantObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_filesystem_sandbox_grant(pb::Request<pb::DeleteFilesystemSandboxGrantObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_workspace_file(pb::Request<pb::DeleteWorkspaceFileObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_file(pb::Request<pb::DeleteFileObj> request) const override;
  // One of three ways to begin an upload, with init_workspace_file_replacement and init_upload.
  // All three answer an InitUploadReply.
  pb::CallResult<pb::InitUploadReply> init_workspace_file_upload(pb::Request<pb::InitWorkspaceFileUploadObj> request) const override;
  pb::CallResult<pb::InitUploadReply> init_workspace_file_replacement(pb::Request<pb::InitWorkspaceFileReplacementObj> request) const override;
  // The single chunk operation, whichever init call began the upload. A change to its request or
  // reply therefore touches new workspace files, replacements and artifacts alike.
  pb::CallResult<pb::UploadChunkReply> upload_chunk(pb::Request<pb::UploadChunkObj> request) const override;
  // Shares its reply type with create_file_download_link and create_artifact_download_link, so a
  // change to that reply reaches all three.
  pb::CallResult<pb::CreateArtifactDownloadLinkReply> create_workspace_file_download_link(pb::Request<pb::CreateWorkspaceFileDownloadLinkObj> request) const override;
  pb::CallResult<pb::CreateArtifactDownloadLinkReply> create_file_download_link(pb::Request<pb::CreateFileDownloadLinkObj> request) const override;
  // Artifact storage endpoints and artifacts.
  pb::CallResult<pb::ListArtifactEndpointsReply> list_artifact_endpoints(pb::Request<pb::ListArtifactEndpointsObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> create_artifact_endpoint(pb::Request<pb::CreateArtifactEndpointObj> request) const override;
  pb::CallResult<pb::StandardReply> update_artifact_endpoint(pb::Request<pb::UpdateArtifactEndpointObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_artifact_endpoint(pb::Request<pb::DeleteArtifactEndpointObj> request) const override;
  pb::CallResult<pb::StandardReply> set_active_artifact_endpoint(pb::Request<pb::SetActiveArtifactEndpointObj> request) const override;
  pb::CallResult<pb::InitUploadReply> init_upload(pb::Request<pb::InitUploadObj> request) const override;
  pb::CallResult<pb::ListArtifactsReply> list_artifacts(pb::Request<pb::ListArtifactsObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_artifact(pb::Request<pb::DeleteArtifactObj> request) const override;
  pb::CallResult<pb::CreateArtifactDownloadLinkReply> create_artifact_download_link(pb::Request<pb::CreateArtifactDownloadLinkObj> request) const override;
  // Resources: models, agents, tools, extensions and servers of a workspace.
  pb::CallResult<pb::ObjectAddedReply> add_model(pb::Request<pb::AddModelObj> request) const override;
  // Each resource kind has its own workspace key: manage_models, manage_agents, manage_tools,
  // manage_extensions and manage_servers. A right over agents gives none over tools.
  pb::CallResult<pb::ObjectAddedReply> add_agent(pb::Request<pb::AddAgentObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> add_tool(pb::Request<pb::AddToolObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> add_extension(pb::Request<pb::AddExtensionObj> request) const override;
  pb::CallResult<pb::ObjectAddedReply> add_server(pb::Request<pb::AddServerObj> request) const override;
  pb::CallResult<pb::StandardReply> update_model(pb::Request<pb::UpdateModelObj> request) const override;
  pb::CallResult<pb::StandardReply> update_agent(pb::Request<pb::UpdateAgentObj> request) const override;
  pb::CallResult<pb::StandardReply> update_tool(pb::Request<pb::UpdateToolObj> request) const override;
  pb::CallResult<pb::StandardReply> update_extension(pb::Request<pb::UpdateExtensionObj> request) const override;
  pb::CallResult<pb::StandardReply> update_server(pb::Request<pb::UpdateServerObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_model(pb::Request<pb::DeleteModelObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_agent(pb::Request<pb::DeleteAgentObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_tool(pb::Request<pb::DeleteToolObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_extension(pb::Request<pb::DeleteExtensionObj> request) const override;
  pb::CallResult<pb::StandardReply> delete_server(pb::Request<pb::DeleteServerObj> request) const override;
  // Linking goes by link_resources in the permission table, apart from the manage_ keys: a user
  // who may edit models may still lack the right to link them to a group.
  pb::CallResult<pb::StandardReply> link_model(pb::Request<pb::LinkModelObj> request) const override;
  pb::CallResult<pb::StandardReply> link_agent(pb::Request<pb::LinkAgentObj> request) const override;
  pb::CallResult<pb::StandardReply> link_tool(pb::Request<pb::LinkToolObj> request) const override;
  // The last kind that can be linked. Servers have add, update and delete but no link or unlink,
  // which agrees with the description of link_resources, where servers are not listed.
  pb::CallResult<pb::StandardReply> link_extension(pb::Request<pb::LinkExtensionObj> request) const override;
  pb::CallResult<pb::StandardReply> unlink_model(pb::Request<pb::UnlinkModelObj> request) const override;
  pb::CallResult<pb::StandardReply> unlink_agent(pb::Request<pb::UnlinkAgentObj> request) const override;
  pb::CallResult<pb::StandardReply> unlink_tool(pb::Request<pb::UnlinkToolObj> request) const override;
  pb::CallResult<pb::StandardReply> unlink_extension(pb::Request<pb::UnlinkExtensionObj> request) const override;
};

// The service of the server `context` describes: each call runs inside its
// scope, so several such servers share a process.
std::shared_ptr<const pb::Dashboard> serve(ServerContext context);

}  // namespace olv::dashboard_server::routes
