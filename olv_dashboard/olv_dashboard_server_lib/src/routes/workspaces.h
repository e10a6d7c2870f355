#pragma once

// The workspace administration operations of the dashboard service, one module
// each: workspaces, roles, groups and their members, feedback, and the
// per-user resource snapshot. Each takes the caller's record id (from
// check_auth) and the decoded request.

#include <optional>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusOr;

// Workspaces.
StatusOr<pb::ObjectAddedReply> add_workspace(const RecordId& caller, const pb::AddWorkspaceObj& request);
StatusOr<pb::StandardReply> rename_workspace(const RecordId& caller, const pb::RenameWorkspaceObj& request);
StatusOr<pb::StandardReply> leave_workspace(const RecordId& caller, const pb::LeaveWorkspaceObj& request);
StatusOr<pb::StandardReply> remove_user_from_workspace(const RecordId& caller,
                                                       const pb::RemoveUserFromWorkspaceObj& request);
StatusOr<pb::StandardReply> delete_workspace(const RecordId& caller, const pb::DeleteWorkspaceObj& request);

// Roles.
StatusOr<pb::ObjectAddedReply> add_role(const RecordId& caller, const pb::AddRoleObj& request);
StatusOr<pb::StandardReply> assign_role_to_user(const RecordId& caller, const pb::AssignRoleToUserObj& request);
StatusOr<pb::StandardReply> remove_role_from_user(const RecordId& caller, const pb::RemoveRoleFromUserObj& request);
StatusOr<pb::StandardReply> update_role(const RecordId& caller, const pb::UpdateRoleObj& request);
StatusOr<pb::StandardReply> delete_role(const RecordId& caller, const pb::DeleteRoleObj& request);

// Groups and their members.
StatusOr<pb::ObjectAddedReply> add_group(const RecordId& caller, const pb::AddGroupObj& request);
StatusOr<pb::StandardReply> update_group_settings(const RecordId& caller, const pb::UpdateGroupSettingsObj& request);
StatusOr<pb::StandardReply> rename_group(const RecordId& caller, const pb::RenameGroupObj& request);
StatusOr<pb::StandardReply> delete_group(const RecordId& caller, const pb::DeleteGroupObj& request);
StatusOr<pb::StandardReply> add_user_to_group(const RecordId& caller, const pb::AddUserToGroupObj& request);
StatusOr<pb::StandardReply> remove_user_from_group(const RecordId& caller, const pb::RemoveUserFromGroupObj& request);
StatusOr<pb::StandardReply> set_group_member_permissions(const RecordId& caller,
                                                         const pb::SetGroupMemberPermissionsObj& request);

// Feedback.
StatusOr<pb::StandardReply> add_feedback_entry(const RecordId& caller, const pb::AddFeedbackEntryObj& request);
StatusOr<pb::GetFeedbackEntriesReply> get_feedback_entries(const RecordId& caller,
                                                           const pb::GetFeedbackEntriesObj& request);
StatusOr<pb::StandardReply> delete_feedback_entry(const RecordId& caller, const pb::DeleteFeedbackEntryObj& request);
StatusOr<pb::GetLastFeedbackTimestampReply> get_last_feedback_timestamp(
    const RecordId& caller, const pb::GetLastFeedbackTimestampObj& request);

// The snapshot of everything the caller may see. Without a caller it holds
// only the built-in public model (when one is configured).
StatusOr<pb::GetAvailableResourcesReply> get_available_resources(const std::optional<RecordId>& caller);

}  // namespace olv::dashboard_server::routes
