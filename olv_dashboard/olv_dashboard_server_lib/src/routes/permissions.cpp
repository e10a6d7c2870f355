/*
 * Decides whether a user may act in a workspace or a group, from role and group records read
 * through a store. A workspace check loads the workspace's roles and looks for the user among a
 * role's members and the key among its permissions; a group check falls back on the group's own
 * entries. The has_ functions answer true or false, and the require_ functions turn false into
 * PermissionDenied. A failed read travels up as an error, so it is never mistaken for a refusal.
 * The forms without a store open the database through db() and forward to the store forms.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"

#include <algorithm>
#include <set>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/database.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"

namespace olv::dashboard_server::routes::permissions {

using utils::fail;
using utils::StatusCode;

namespace {

// The views own no text. They stay valid because the table below fills them from string literals,
// which live as long as the program.
struct Definition {
  std::string_view key, label, description;
};

// The one source for the key list, the definitions sent to clients and the test for a full
// administrator. A row added here raises that test at once: a role storing the present 14 keys
// would no longer make its members full administrators until it is given the new key too.
constexpr Definition kDefinitions[] = {
    {"manage_workspace", "Manage workspace", "Rename and delete the workspace, and view full workspace details."},
    {"manage_roles", "Manage roles", "Create, edit, delete, assign, and remove workspace roles."},
    {"invite_users", "Invite users", "Invite users and manage pending invitations."},
    {"manage_users", "Manage users", "Remove users from the workspace."},
    {"manage_groups", "Manage groups", "Create, rename, and delete groups."},
    {"manage_group_members", "Manage group members", "Add and remove users from groups."},
    {"manage_models", "Manage models", "Add, update, and delete workspace models."},
    {"manage_agents", "Manage agents", "Add, update, and delete workspace agents."},
    {"manage_tools", "Manage tools", "Add, update, and delete workspace tools."},
    {"manage_extensions", "Manage extensions", "Add, update, and delete workspace extensions."},
    {"manage_servers", "Manage servers", "Add, update, and delete workspace servers."},
    {"link_resources", "Link resources", "Link and unlink models, agents, tools, extensions, and artifacts to groups."},
    {"view_feedback", "View feedback", "View and export workspace feedback entries."},
    {"delete_feedback", "Delete feedback", "Delete workspace feedback entries."},
};

// Recasts a failure to get the database as an Internal status with its message kept. Callers hold
// the returned shared pointer in a local for the whole check, which keeps the database alive while
// its store is in use.
StatusOr<std::shared_ptr<const database::Database>> db() {
  auto handle = database::database();
  if (!handle) return fail(StatusCode::Internal, handle.error().message);
  return *handle;
}

}  // namespace

// Built on the first call and shared afterwards; initialisation of a static local is thread-safe.
// The reference stays good until the program ends.
const std::vector<std::string>& all_permissions_vec() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& d : kDefinitions) out.emplace_back(d.key);
    return out;
  }();
  return keys;
}

std::vector<olv_dashboard::PermissionDefinition> permission_definitions() {
  std::vector<olv_dashboard::PermissionDefinition> out;
  for (const auto& d : kDefinitions) {
    olv_dashboard::PermissionDefinition def;
    def.id = d.key;
    def.label = d.label;
    def.description = d.description;
    out.push_back(std::move(def));
  }
  return out;
}

// A superset test, not a comparison of sizes: duplicates and unknown keys neither help nor hurt.
// Thirteen of the keys plus one unknown key make 14 entries and still give false, as does an empty
// list.
bool has_all_permissions_in_set(const std::vector<std::string>& keys) {
  for (const auto& key : all_permissions_vec()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  }
  return true;
}

// The set does both the merging and the sorting. Roles granting {manage_tools, view_feedback} and
// {manage_tools, invite_users} give invite_users, manage_tools, view_feedback. A user in no role
// gets an empty list. Nothing here looks at workspace_id, so the roles passed must all belong to
// one workspace, or rights from several would mix.
std::vector<std::string> effective_permissions_from_roles(const std::vector<objects::Role>& roles,
                                                          const RecordId& user) {
  std::set<std::string> keys;
  for (const auto& role : roles) {
    if (std::find(role.members.begin(), role.members.end(), user) != role.members.end()) {
      keys.insert(role.permissions.begin(), role.permissions.end());
    }
  }
  return {keys.begin(), keys.end()};
}

std::size_t count_full_admins_from_roles(const std::vector<objects::Role>& roles) {
  std::set<std::string> seen;
  std::size_t count = 0;
  for (const auto& role : roles) {
    for (const auto& member : role.members) {
      // insert() reports false for a member met before, in this role or an earlier one. Without
      // the skip, an administrator listed in three roles would count as three.
      if (!seen.insert(member.to_string()).second) continue;
      // Looks across all roles again, not just the current one, because the keys may be spread: a
      // user in one role with seven keys and another with the other seven is a full administrator.
      if (has_all_permissions_in_set(effective_permissions_from_roles(roles, member))) ++count;
    }
  }
  return count;
}

// Judges the list as given, so the caller passes the roles as they will stand after its change;
// the stored roles from before would pass even if the change removes the last administrator. An
// empty list is refused.
StatusOr<void> ensure_roles_keep_full_admin(const std::vector<objects::Role>& roles) {
  if (count_full_admins_from_roles(roles) >= 1) return {};
  return fail(StatusCode::PermissionDenied,
              "A workspace must keep at least one member with every administrative permission.");
}

// The result has two layers: the outer one is empty when the read failed, the inner one when no
// such record exists. The outer must be tested first, since *found is only valid after a
// successful read. Decoding and query failures differ in wording but are both Internal.
StatusOr<objects::Workspace> workspace_exists(const database::Store& store, const RecordId& workspace) {
  auto found = store.get<objects::Workspace>(workspace);
  if (!found) {
    const bool decode = found.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                (decode ? "Failed to take workspace result: " : "Failed to query workspace: ") + found.error().message);
  }
  if (!*found) return fail(StatusCode::NotFound, "Workspace does not exist");
  return std::move(**found);
}

StatusOr<void> require_workspace(const database::Store& store, const RecordId& workspace) {
  // The count below runs on the workspace table whatever table the id names, so an id of another
  // table is answered here as not found, without a query.
  if (workspace.table != objects::Workspace::kTable) return fail(StatusCode::NotFound, "Workspace does not exist");
  auto found = store.count(objects::Workspace::kTable, database::Filter::eq("id", workspace.to_string()));
  if (!found) return fail(StatusCode::Internal, "Failed to query workspace: " + found.error().message);
  if (*found == 0) return fail(StatusCode::NotFound, "Workspace does not exist");
  return {};
}

StatusOr<objects::Workspace> workspace_exists(const RecordId& workspace) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return workspace_exists((*handle)->store(), workspace);
}

StatusOr<objects::Group> group_exists(const database::Store& store, const RecordId& workspace, const RecordId& group) {
  auto found = store.get<objects::Group>(group);
  if (!found) {
    const bool decode = found.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                (decode ? "Failed to take group result: " : "Failed to query group: ") + found.error().message);
  }
  if (!*found) return fail(StatusCode::NotFound, "Group does not exist");
  // Callers check rights against `workspace`, so the group has to belong to it. Otherwise a right
  // held in one workspace would be applied to a group of another.
  if ((*found)->workspace_id != workspace) return fail(StatusCode::NotFound, "Group does not exist in workspace");
  return std::move(**found);
}

StatusOr<objects::Group> group_exists(const RecordId& workspace, const RecordId& group) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return group_exists((*handle)->store(), workspace, group);
}

StatusOr<std::vector<objects::Role>> workspace_roles(const RecordId& workspace) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return workspace_roles((*handle)->store(), workspace);
}

// Does not check that the workspace exists: an unknown one is not told apart from one without
// roles. Callers that need the difference ask workspace_exists or require_workspace first.
StatusOr<std::vector<objects::Role>> workspace_roles(const database::Store& store, const RecordId& workspace) {
  auto roles = store.select<objects::Role>({database::refers_to("workspace_id", workspace), {}, {}});
  if (!roles) {
    const bool decode = roles.error().kind == database::DbErrorKind::decode;
    return fail(StatusCode::Internal,
                (decode ? "Failed to take roles result: " : "Failed to query roles: ") + roles.error().message);
  }
  return std::move(*roles);
}

StatusOr<std::vector<std::string>> effective_permissions(const RecordId& workspace, const RecordId& user) {
  auto roles = workspace_roles(workspace);
  if (!roles) return std::unexpected(roles.error());
  return effective_permissions_from_roles(*roles, user);
}

StatusOr<bool> has_permission(const database::Store& store, const RecordId& workspace, const RecordId& user,
                              std::string_view key) {
  auto roles = workspace_roles(store, workspace);
  if (!roles) return std::unexpected(roles.error());
  // One key asked: any role of the user granting it will do, no union needed.
  return std::any_of(roles->begin(), roles->end(), [&](const objects::Role& role) {
    // Both matches must fall in the same role. If one role lists the user without the key and
    // another grants the key without listing the user, the answer is false. The key is not
    // compared with the table, so a misspelt one is simply not found.
    return std::find(role.members.begin(), role.members.end(), user) != role.members.end() &&
           std::find(role.permissions.begin(), role.permissions.end(), key) != role.permissions.end();
  });
}

StatusOr<bool> has_permission(const RecordId& workspace, const RecordId& user, std::string_view key) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return has_permission((*handle)->store(), workspace, user, key);
}

StatusOr<bool> has_all_permissions(const database::Store& store, const RecordId& workspace, const RecordId& user) {
  auto roles = workspace_roles(store, workspace);
  if (!roles) return std::unexpected(roles.error());
  // Here the union is needed, unlike in has_permission, because no single role has to hold all the
  // keys.
  return has_all_permissions_in_set(effective_permissions_from_roles(*roles, user));
}

StatusOr<bool> has_all_permissions(const RecordId& workspace, const RecordId& user) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return has_all_permissions((*handle)->store(), workspace, user);
}

StatusOr<void> require_permission(const database::Store& store, const RecordId& workspace, const RecordId& user,
                                  std::string_view key) {
  auto has = has_permission(store, workspace, user, key);
  // Two different tests: !has means the roles could not be read, !*has means they were read and do
  // not grant the key. Dropping the second would let a refused user pass.
  if (!has) return std::unexpected(has.error());
  if (!*has) return fail(StatusCode::PermissionDenied, "Missing permission: " + std::string(key));
  return {};
}

StatusOr<void> require_permission(const RecordId& workspace, const RecordId& user, std::string_view key) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return require_permission((*handle)->store(), workspace, user, key);
}

StatusOr<RecordId> require_permission_for_workspace_key(const database::Store& store, std::string_view workspace_key,
                                                        const RecordId& user, std::string_view key) {
  RecordId id = utils::record_id("workspace", workspace_key);
  // Existence comes first, so a missing workspace answers NotFound. The permission check alone
  // would find no granting role and answer PermissionDenied.
  if (auto found = workspace_exists(store, id); !found) return std::unexpected(found.error());
  if (auto allowed = require_permission(store, id, user, key); !allowed) return std::unexpected(allowed.error());
  return id;
}

StatusOr<RecordId> require_permission_for_workspace_key(std::string_view workspace_key, const RecordId& user,
                                                        std::string_view key) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return require_permission_for_workspace_key((*handle)->store(), workspace_key, user, key);
}

StatusOr<objects::Group> require_group_permission_or_workspace_permission(const database::Store& store,
                                                                          const RecordId& workspace,
                                                                          const RecordId& user,
                                                                          const RecordId& group,
                                                                          std::string_view group_key,
                                                                          std::string_view workspace_key) {
  // Read first, as the group is needed for the membership test and is also the return value, which
  // spares the caller a second read.
  auto found = group_exists(store, workspace, group);
  if (!found) return std::unexpected(found.error());
  auto has = has_permission(store, workspace, user, workspace_key);
  if (!has) return std::unexpected(has.error());
  // A holder of the workspace key passes without being a member of the group.
  if (*has) return std::move(*found);
  // An entry left behind by a member who has gone grants nothing.
  const auto& members = found->members;
  if (std::find(members.begin(), members.end(), user) == members.end()) {
    return fail(StatusCode::PermissionDenied, "Missing group permission: " + std::string(group_key));
  }
  // The search goes on past an entry of the user that lacks the key, so several entries for one
  // user add up.
  for (const auto& entry : found->member_permissions) {
    if (entry.user_id == user &&
        std::find(entry.permissions.begin(), entry.permissions.end(), group_key) != entry.permissions.end()) {
      return std::move(*found);
    }
  }
  // The same text as for a non-member, so the reply does not tell the two cases apart.
  return fail(StatusCode::PermissionDenied, "Missing group permission: " + std::string(group_key));
}

StatusOr<objects::Group> require_group_permission_or_workspace_permission(const RecordId& workspace,
                                                                          const RecordId& user,
                                                                          const RecordId& group,
                                                                          std::string_view group_key,
                                                                          std::string_view workspace_key) {
  auto handle = db();
  if (!handle) return std::unexpected(handle.error());
  return require_group_permission_or_workspace_permission((*handle)->store(), workspace, user, group, group_key,
                                                          workspace_key);
}

// Workspace keys count as unknown here: {"manage_groups"} gives true, {"invite_users"} false, and
// an empty list false. A new group-level key has to be added to this test to be accepted.
bool has_unknown_group_permission(const std::vector<std::string>& keys) {
  return std::any_of(keys.begin(), keys.end(),
                     [](const std::string& k) { return k != "manage_resources" && k != "invite_users"; });
}

}  // namespace olv::dashboard_server::routes::permissions
