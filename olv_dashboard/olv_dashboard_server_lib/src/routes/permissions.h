#pragma once

// Who may act in a workspace. Rights come from the workspace's roles (the 14
// workspace keys, granted to the role's members) and from a group's member
// permissions (the group-level keys "manage_resources" and "invite_users").
// The helpers read afresh on every call and answer a status that the calling
// operation returns unchanged. An operation that writes passes its
// transaction's store, so that the check and the write it guards see the same
// records; the forms without a store read the database as it is now.

#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/store.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes::permissions {

using database::RecordId;
using utils::StatusOr;

// The 14 workspace keys in table order, manage_workspace first.
const std::vector<std::string>& all_permissions_vec();
std::vector<olv_dashboard::PermissionDefinition> permission_definitions();

bool has_all_permissions_in_set(const std::vector<std::string>& keys);
// The union of the permissions of the roles listing the user, sorted, once each.
std::vector<std::string> effective_permissions_from_roles(const std::vector<objects::Role>& roles,
                                                          const RecordId& user);
// Distinct members of the roles whose effective permissions hold all 14 keys.
std::size_t count_full_admins_from_roles(const std::vector<objects::Role>& roles);
// PermissionDenied "A workspace must keep at least one member with every
// administrative permission." when no full administrator is left.
StatusOr<void> ensure_roles_keep_full_admin(const std::vector<objects::Role>& roles);

StatusOr<objects::Workspace> workspace_exists(const database::Store& store, const RecordId& workspace);
StatusOr<objects::Workspace> workspace_exists(const RecordId& workspace);
// The same refusal, found by the key alone, for a check that needs nothing of
// the record (whose member and resource lists may be long).
StatusOr<void> require_workspace(const database::Store& store, const RecordId& workspace);
StatusOr<objects::Group> group_exists(const database::Store& store, const RecordId& workspace, const RecordId& group);
StatusOr<objects::Group> group_exists(const RecordId& workspace, const RecordId& group);
StatusOr<std::vector<objects::Role>> workspace_roles(const database::Store& store, const RecordId& workspace);
StatusOr<std::vector<objects::Role>> workspace_roles(const RecordId& workspace);
StatusOr<std::vector<std::string>> effective_permissions(const RecordId& workspace, const RecordId& user);
StatusOr<bool> has_permission(const database::Store& store, const RecordId& workspace, const RecordId& user,
                              std::string_view key);
StatusOr<bool> has_permission(const RecordId& workspace, const RecordId& user, std::string_view key);
StatusOr<bool> has_all_permissions(const database::Store& store, const RecordId& workspace, const RecordId& user);
StatusOr<bool> has_all_permissions(const RecordId& workspace, const RecordId& user);
// PermissionDenied "Missing permission: <key>".
StatusOr<void> require_permission(const database::Store& store, const RecordId& workspace, const RecordId& user,
                                  std::string_view key);
StatusOr<void> require_permission(const RecordId& workspace, const RecordId& user, std::string_view key);
// The workspace named by its key text (never split at a colon) must exist and
// grant the key; answers its record id.
StatusOr<RecordId> require_permission_for_workspace_key(const database::Store& store, std::string_view workspace_key,
                                                        const RecordId& user, std::string_view key);
StatusOr<RecordId> require_permission_for_workspace_key(std::string_view workspace_key, const RecordId& user,
                                                        std::string_view key);
// The group must exist in the workspace; then the workspace key through roles,
// or the group-level key through the group's member permissions, lets the user
// pass (an entry counts only while its user is one of the group's members). PermissionDenied "Missing group permission: <group key>".
StatusOr<objects::Group> require_group_permission_or_workspace_permission(const database::Store& store,
                                                                          const RecordId& workspace,
                                                                          const RecordId& user,
                                                                          const RecordId& group,
                                                                          std::string_view group_key,
                                                                          std::string_view workspace_key);
StatusOr<objects::Group> require_group_permission_or_workspace_permission(const RecordId& workspace,
                                                                          const RecordId& user,
                                                                          const RecordId& group,
                                                                          std::string_view group_key,
                                                                          std::string_view workspace_key);
bool has_unknown_group_permission(const std::vector<std::string>& keys);

}  // namespace olv::dashboard_server::routes::permissions
