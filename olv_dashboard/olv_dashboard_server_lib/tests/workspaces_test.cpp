// Workspace administration on a fresh database: workspaces, roles, groups and
// their members, feedback and the resource snapshot, called as the service
// calls them (after check_auth, with the caller's record id).

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/feedback_entry.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/filesystem_sandbox.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/group.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/pending_invite.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/role.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/user.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace_file.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/get_available_resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/tests/test_support.h"

namespace olv::dashboard_server {
namespace {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusCode;

// Expected refusal text for the checks below in which leaving, updating a role, deleting a role or
// taking a role from a user would end full administration. expect_status compares it exactly, so
// rewording the server's message means changing it here too.
constexpr const char* kFullAdmin = "A workspace must keep at least one member with every administrative permission.";

// The installed configuration of this test process (each test runs in a
// process of its own; the cell takes one value).
void install_config(std::optional<std::string> domain = std::nullopt,
                    std::optional<std::string> base = std::nullopt) {
  // A configuration that is already installed stays, and the arguments of this call are then
  // ignored. A test that needs its own domain or base URL must therefore be the first in its
  // process to get here.
  if (objects::SERVER_CONFIG.get()) return;
  auto config = objects::ServerConfig::default_config();
  config.public_workspace_email_domain = std::move(domain);
  config.public_model_base_url = std::move(base);
  // The templates are set up while the configuration is still a local value, because load_global
  // takes it over by move. A failed ASSERT leaves this helper alone; open_fixture would still go
  // on to open the database.
  ASSERT_TRUE(config.init_templates());
  ASSERT_TRUE(objects::load_global(std::move(config)));
}

// Shared access to the database the routes work on. The routes take no database argument, so
// records written through `db` are what they read next, and a test can build states by hand that
// no route would produce.
struct Fixture {
  std::shared_ptr<const database::Database> db;
  RecordId alice, bob, carol;

  // Takes the record by value, so the caller's object is unchanged and can be altered and added
  // again as another record. A failed create is reported and yields an empty id, and the test
  // continues.
  template <class T>
  RecordId add(T record) {
    auto created = db->store().create(record);
    EXPECT_TRUE(created) << created.error().message;
    return created && created->id ? *created->id : RecordId{};
  }
  // Keeps two outcomes apart: a failed read is a test failure, while an absent record is a plain
  // nullopt. That is why deletions can be checked with EXPECT_FALSE(f.get<...>(id)).
  template <class T>
  std::optional<T> get(const RecordId& id) {
    auto found = db->store().get<T>(id);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }
  // With no filter this covers the whole table across workspaces, so expected counts are totals:
  // two workspaces with seven tools each give 14.
  template <class T>
  std::vector<T> all(const docstore::Filter& where = {}) {
    auto found = db->store().select<T>({where, {}, {}});
    EXPECT_TRUE(found);
    return found ? *found : std::vector<T>{};
  }
  RecordId add_user(const std::string& name, std::string email = "") {
    objects::User u;
    u.username = name;
    u.full_name = name + " full";
    u.email = email.empty() ? name + "@example.com" : email;
    u.is_activated = true;
    return add(u);
  }
  // A workspace made by `owner` through AddWorkspace; its key.
  std::string workspace(const RecordId& owner, const std::string& name) {
    // Goes through the route rather than the store, so the workspace comes with its tools, its
    // Admin role and its General group, and `owner` is a full administrator from the start.
    auto added = routes::add_workspace(owner, pb::AddWorkspaceObj{name});
    EXPECT_TRUE(added) << added.error().message;
    return added ? added->created_id : "";
  }
  // Reads the store again on each call, so a result shows the state after the preceding route
  // call. Ids and members taken from an earlier result do not follow later changes.
  std::vector<objects::Role> roles(const std::string& ws) {
    return all<objects::Role>(database::refers_to("workspace_id", {"workspace", ws}));
  }
  std::vector<objects::Group> groups(const std::string& ws) {
    return all<objects::Group>(database::refers_to("workspace_id", {"workspace", ws}));
  }
  // The optional is dereferenced directly, so the key must name an existing workspace. After a
  // deletion use get() instead.
  objects::Workspace ws(const std::string& key) { return *get<objects::Workspace>({"workspace", key}); }
  // Makes the user a member of the workspace (as an accepted invitation does).
  void join(const std::string& ws_key, const RecordId& user) {
    // Touches the workspace's member list and nothing else. A user who joins this way has no role
    // and is in no group, and so fails permission checks until a test assigns something.
    ASSERT_TRUE(db->store().add_to_list({"workspace", ws_key}, "members", user));
  }
};

// Builds the starting point of the database tests: a new folder, hence an empty database, holding
// three activated users and no workspace. database() is dereferenced, so it has to come after the
// initialisation.
Fixture open_fixture(std::optional<std::string> domain = std::nullopt, std::optional<std::string> base = std::nullopt) {
  install_config(std::move(domain), std::move(base));
  EXPECT_TRUE(database::init_local_file_db(testing::fresh_folder(), testing::test_key()));
  Fixture f;
  f.db = *database::database();
  f.alice = f.add_user("alice");
  f.bob = f.add_user("bob");
  f.carol = f.add_user("carol");
  return f;
}

// Checks a refusal by code and exact message; `what` names the case in the output, which matters
// inside loops. The result must be known to have failed before error() is read. An unexpected
// success ends this helper, not the calling test.
template <class T>
void expect_status(const utils::StatusOr<T>& r, StatusCode code, const std::string& message, const std::string& what) {
  ASSERT_FALSE(r) << what;
  EXPECT_EQ(r.error().code, code) << what;
  EXPECT_EQ(r.error().message, message) << what;
}

TEST(AddWorkspace, CreatesToolsAdminRoleAndGeneralGroupTogether) {
  Fixture f = open_fixture();
  // The name is padded with an ideographic space and a tab as well as plain spaces. "Team" has to
  // remain, so trimming cannot be limited to ASCII blanks.
  auto added = routes::add_workspace(f.alice, pb::AddWorkspaceObj{" \u3000 Team\t "});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->result, "ok");
  EXPECT_EQ(added->status, "success");
  // created_id is the bare record key; ws() adds the table name to make a record id of it.
  const auto w = f.ws(added->created_id);
  EXPECT_EQ(w.name, "Team");
  EXPECT_EQ(w.members, std::vector<RecordId>{f.alice});
  ASSERT_EQ(w.tools.size(), 7u);
  // Compared index by index with w.tools, so this is also the required order of the tools in a new
  // workspace, not just the set of them.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Calculator", "builtin_calculator"},
      {"Web Search", "builtin_web_search"},
      {"Extract Webpage Text", "builtin_extract_webpage_text"},
      {"Browse and Extract", "builtin_browse_and_extract"},
      {"Search Documents", "builtin_search_documents"},
      {"Documents in Conversation", "builtin_documents_in_conversation"},
      {"Read Document", "builtin_read_document"}};
  for (std::size_t i = 0; i < 7; ++i) {
    const auto tool = f.get<objects::Tool>(w.tools[i]);
    ASSERT_TRUE(tool);
    EXPECT_EQ(std::make_pair(tool->name, tool->tool_type), expected[i]);
    EXPECT_EQ(tool->config_json, "{}");
    // Tools and workspace carry the same creation time, so one timestamp has to be taken for the
    // whole operation rather than one for each record.
    EXPECT_EQ(tool->timestamp_created, w.timestamp_created);
  }
  const auto roles = f.roles(added->created_id);
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0].name, "Admin");
  // The role has to hold the complete permission list. Together with alice's membership this makes
  // her the full administrator that later refusals protect.
  EXPECT_EQ(roles[0].permissions, routes::permissions::all_permissions_vec());
  EXPECT_EQ(roles[0].members, std::vector<RecordId>{f.alice});
  const auto groups = f.groups(added->created_id);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "General");
  EXPECT_EQ(groups[0].members, std::vector<RecordId>{f.alice});
  // The group refers to the same tool records as the workspace, in the same order; it does not get
  // copies of its own.
  EXPECT_EQ(groups[0].tools, w.tools);
  EXPECT_TRUE(groups[0].member_permissions.empty());
}

// Uniqueness is judged among the workspaces the caller belongs to, after trimming and with case
// ignored beyond ASCII: "ÄRGER" collides with "Ärger". The message quotes the trimmed name in the
// case that was sent, so "  team " is reported as 'team'.
TEST(AddWorkspace, NamesAreUniquePerMemberIgnoringCase) {
  Fixture f = open_fixture();
  f.workspace(f.alice, "Team");
  f.workspace(f.alice, "Ärger");
  struct Case {
    std::string name;
    StatusCode code;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{"TEAM", StatusCode::AlreadyExists, "Workspace name 'TEAM' already exists"},
                                         {"  team ", StatusCode::AlreadyExists, "Workspace name 'team' already exists"},
                                         {"ÄRGER", StatusCode::AlreadyExists, "Workspace name 'ÄRGER' already exists"},
                                         {" \t ", StatusCode::InvalidArgument, "Workspace name cannot be empty"},
                                         {"", StatusCode::InvalidArgument, "Workspace name cannot be empty"}}) {
    expect_status(routes::add_workspace(f.alice, pb::AddWorkspaceObj{c.name}), c.code, c.message, c.name);
  }
  // An account deleted since its token was checked gets no workspace naming it.
  expect_status(routes::add_workspace(RecordId{"user", "deleted"}, pb::AddWorkspaceObj{"Lost"}),
                StatusCode::Unauthenticated, "User not found", "a deleted account");
  // Just the two workspaces made at the start, with 2 x 7 = 14 tools. A refused call must leave
  // nothing behind, not even tools created ahead of the workspace.
  EXPECT_EQ(f.all<objects::Workspace>().size(), 2u);
  EXPECT_EQ(f.all<objects::Tool>().size(), 14u);
  // Another user's workspace of that name does not count.
  EXPECT_TRUE(routes::add_workspace(f.bob, pb::AddWorkspaceObj{"Team"}));
}

// Several requests here are wrong in two ways at once, and the error returned shows which check
// runs first: blank name, then missing workspace, then permission, then a name already in use.
TEST(RenameWorkspace, ChecksInOrderAndKeepsMembersWhoJoined) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  f.workspace(f.alice, "Other");
  f.join(team, f.bob);
  using R = pb::RenameWorkspaceObj;
  expect_status(routes::rename_workspace(f.alice, R{"missing", " "}), StatusCode::InvalidArgument,
                "Workspace name cannot be empty", "empty before lookup");
  // Bob has no rights anywhere, yet is told that the id is missing, so the lookup comes before the
  // permission check.
  expect_status(routes::rename_workspace(f.bob, R{"missing", "x"}), StatusCode::NotFound,
                "Workspace id missing not found", "missing");
  expect_status(routes::rename_workspace(f.bob, R{team, "x"}), StatusCode::PermissionDenied,
                "Missing permission: manage_workspace", "no right");
  expect_status(routes::rename_workspace(f.alice, R{team, "OTHER"}), StatusCode::AlreadyExists,
                "Workspace name 'OTHER' already exists", "taken");
  // The new name differs from the current one in case and padding alone. It has to be accepted, so
  // the uniqueness check must leave out the workspace being renamed.
  auto renamed = routes::rename_workspace(f.alice, R{team, " TEAM "});
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->result, "Workspace renamed successfully");
  EXPECT_EQ(f.ws(team).name, "TEAM");
  EXPECT_EQ(f.ws(team).members, (std::vector<RecordId>{f.alice, f.bob}));
}

// Members join while the workspace is renamed again and again: every
// rename rewrites the record it read in its own transaction, so no joiner is lost.
TEST(RenameWorkspace, ConcurrentJoinsAreNotLost) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  // The users are created before the thread starts, so during the race the main thread writes
  // nothing but the member list.
  std::vector<RecordId> joiners;
  for (int i = 0; i < 20; ++i) joiners.push_back(f.add_user("u" + std::to_string(i)));
  // The thread works on locals by reference and is joined before they go out of scope. It uses
  // EXPECT because a fatal assertion would leave the lambda and not the test.
  std::thread renamer([&] {
    for (int i = 0; i < 40; ++i) {
      auto r = routes::rename_workspace(f.alice, pb::RenameWorkspaceObj{team, "Team " + std::to_string(i)});
      EXPECT_TRUE(r) << r.error().message;
    }
  });
  for (const auto& user : joiners) {
    // Each join is a transaction of its own, with begin, append and commit, so it can fall between
    // any two renames.
    auto tx = f.db->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->store().add_to_list({"workspace", team}, "members", user));
    ASSERT_TRUE(tx->commit());
  }
  renamer.join();
  // Alice plus the 20 joiners. A rename that wrote back a member list read outside its transaction
  // could drop someone and make this smaller.
  EXPECT_EQ(f.ws(team).members.size(), 21u);
}

TEST(LeaveAndRemove, KeepAFullAdministratorAndRemoveEveryCopy) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  // The whole record is kept for comparison, so the check after the three refusals covers each of
  // its fields and not just the members.
  const auto before = f.ws(team);
  expect_status(routes::leave_workspace(f.alice, pb::LeaveWorkspaceObj{team}), StatusCode::PermissionDenied, kFullAdmin,
                "sole admin leaves");
  expect_status(routes::remove_user_from_workspace(f.alice, pb::RemoveUserFromWorkspaceObj{team, f.alice.key}),
                StatusCode::PermissionDenied, "Cannot remove yourself from the workspace! Delete the workspace instead.",
                "self");
  expect_status(routes::leave_workspace(f.alice, pb::LeaveWorkspaceObj{"nope"}), StatusCode::NotFound,
                "Workspace id nope not found", "missing");
  EXPECT_EQ(f.ws(team), before);

  // Bob is in twice (joined twice, say) and holds group permissions.
  f.join(team, f.bob);
  // Read again after the join, because update() writes the complete record and an older copy would
  // drop bob's first entry. The push_back then gives him a second one.
  auto w = f.ws(team);
  w.members.push_back(f.bob);
  ASSERT_TRUE(f.db->store().update(w));
  auto general = f.groups(team)[0];
  general.members = {f.alice, f.bob, f.bob};
  // Alice's entry sits between two for bob. Removing bob has to take out both of his and keep
  // hers, so stopping at the first match would not be enough.
  general.member_permissions = {{f.bob, {"invite_users"}}, {f.alice, {"manage_resources"}}, {f.bob, {"x"}}};
  ASSERT_TRUE(f.db->store().update(general));
  auto admin = f.roles(team)[0];
  // Bob is now a full administrator beside alice. His attempt to remove himself is therefore
  // refused for being a self-removal, not because the last administrator would be lost.
  admin.members = {f.alice, f.bob, f.bob};
  ASSERT_TRUE(f.db->store().update(admin));

  expect_status(routes::remove_user_from_workspace(f.bob, pb::RemoveUserFromWorkspaceObj{team, f.bob.key}),
                StatusCode::PermissionDenied, "Cannot remove yourself from the workspace! Delete the workspace instead.",
                "self as admin");
  auto removed = routes::remove_user_from_workspace(f.alice, pb::RemoveUserFromWorkspaceObj{team, f.bob.key});
  ASSERT_TRUE(removed) << removed.error().message;
  // Both copies of bob must be gone from the workspace, the role and the group, and his permission
  // entries with them. One left in the role would still count as a member of it.
  EXPECT_EQ(f.ws(team).members, std::vector<RecordId>{f.alice});
  EXPECT_EQ(f.roles(team)[0].members, std::vector<RecordId>{f.alice});
  EXPECT_EQ(f.groups(team)[0].members, std::vector<RecordId>{f.alice});
  EXPECT_EQ(f.groups(team)[0].member_permissions,
            (std::vector<objects::GroupMemberPermissions>{{f.alice, {"manage_resources"}}}));

  // A non-member leaves or is removed without changing anything.
  const auto now = f.ws(team);
  // Carol never joined, and "nobody" has no user record at all. Both calls report success and the
  // workspace stays equal to the copy taken just before.
  EXPECT_TRUE(routes::leave_workspace(f.carol, pb::LeaveWorkspaceObj{team}));
  EXPECT_TRUE(routes::remove_user_from_workspace(f.alice, pb::RemoveUserFromWorkspaceObj{team, "nobody"}));
  EXPECT_EQ(f.ws(team), now);

  // With a second full administrator the first may leave.
  f.join(team, f.bob);
  // Bob has to join again first, since a role can be assigned to workspace members only. Once he
  // holds Admin, alice is no longer the sole full administrator and may leave.
  ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, f.roles(team)[0].id->key, f.bob.key}));
  auto left = routes::leave_workspace(f.alice, pb::LeaveWorkspaceObj{team});
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_EQ(f.ws(team).members, std::vector<RecordId>{f.bob});
  EXPECT_EQ(f.roles(team)[0].members, std::vector<RecordId>{f.bob});
  // Bob got his place in the workspace and the role back, but was not put back into General. With
  // alice gone the group is empty, and her permission entry must have gone with her.
  EXPECT_TRUE(f.groups(team)[0].members.empty());
  EXPECT_TRUE(f.groups(team)[0].member_permissions.empty());
}

TEST(DeleteWorkspace, RemovesGroupsAndRolesButKeepsResources) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  f.workspace(f.alice, "Kept");
  f.join(team, f.bob);
  expect_status(routes::delete_workspace(f.bob, pb::DeleteWorkspaceObj{team}), StatusCode::PermissionDenied,
                "Missing permission: manage_workspace", "no right");
  // Deletion reaches the groups and roles that refer to the workspace but not its tools: all 14
  // tools of the two workspaces remain, and the one role left is the Admin of "Kept".
  ASSERT_TRUE(routes::delete_workspace(f.alice, pb::DeleteWorkspaceObj{team}));
  EXPECT_FALSE(f.get<objects::Workspace>({"workspace", team}));
  EXPECT_TRUE(f.roles(team).empty());
  EXPECT_TRUE(f.groups(team).empty());
  EXPECT_EQ(f.all<objects::Tool>().size(), 14u);
  EXPECT_EQ(f.all<objects::Role>().size(), 1u);
  // A second deletion is an error here, unlike delete_group and delete_feedback_entry, which
  // report success for something already gone.
  expect_status(routes::delete_workspace(f.alice, pb::DeleteWorkspaceObj{team}), StatusCode::NotFound,
                "Workspace id " + team + " not found", "again");
}

TEST(Roles, ChangesThatWouldLeaveNoFullAdministratorAreRefused) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  const std::string admin = f.roles(team)[0].id->key;
  // One key short of the full list. Full administration means holding each of the keys, so losing
  // any one of them from the sole administrator's role must be refused.
  auto fewer = routes::permissions::all_permissions_vec();
  fewer.pop_back();
  expect_status(routes::update_role(f.alice, pb::UpdateRoleObj{team, admin, "Admin", fewer}),
                StatusCode::PermissionDenied, kFullAdmin, "drop a key");
  expect_status(routes::delete_role(f.alice, pb::DeleteRoleObj{team, admin}), StatusCode::PermissionDenied, kFullAdmin,
                "delete Admin");
  expect_status(routes::remove_role_from_user(f.alice, pb::RemoveRoleFromUserObj{team, admin, f.alice.key}),
                StatusCode::PermissionDenied, kFullAdmin, "remove from Admin");
  // The refused calls must not have been partly applied: the role still has its full key list and
  // its member.
  EXPECT_EQ(f.roles(team)[0].permissions, routes::permissions::all_permissions_vec());
  EXPECT_EQ(f.roles(team)[0].members, std::vector<RecordId>{f.alice});

  // Renaming while keeping the keys is fine; repeats and unknown texts stay.
  auto keys = routes::permissions::all_permissions_vec();
  // Adds an unknown text and a second manage_roles. The list has to be stored exactly as sent, and
  // since the real keys are still in it, alice remains a full administrator. The empty role name
  // is accepted too, which rename_group would refuse.
  keys.push_back("bogus");
  keys.push_back("manage_roles");
  ASSERT_TRUE(routes::update_role(f.alice, pb::UpdateRoleObj{team, admin, "", keys}));
  EXPECT_EQ(f.roles(team)[0].name, "");
  EXPECT_EQ(f.roles(team)[0].permissions, keys);

  // Full administration spread over two roles counts; either can then go
  // once a second administrator holds everything through a role of their own.
  f.join(team, f.bob);
  auto added = routes::add_role(f.alice, pb::AddRoleObj{team, "All", routes::permissions::all_permissions_vec()});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->status, "success");
  ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, added->created_id, f.bob.key}));
  // The same assignment again: it succeeds and must not add bob a second time, as the member list
  // checked next shows.
  ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, added->created_id, f.bob.key}));
  EXPECT_EQ(f.get<objects::Role>({"role", added->created_id})->members, std::vector<RecordId>{f.bob});
  // Alice deletes the role her own rights come from. This is allowed because bob now holds the
  // full list through "All", so the workspace keeps an administrator; one role remains.
  auto deleted = routes::delete_role(f.alice, pb::DeleteRoleObj{team, admin});
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(f.roles(team).size(), 1u);
}

TEST(Roles, LookupsAndAssignmentChecks) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  const auto other = f.workspace(f.alice, "Other");
  // A real role in another workspace that alice also administers. She lacks no permission in
  // either one, so a refusal can come only from the role belonging elsewhere.
  const std::string other_admin = f.roles(other)[0].id->key;
  struct Case {
    std::string what;
    utils::StatusOr<pb::StandardReply> result;
    StatusCode code;
    std::string message;
  };
  // The calls run while this list is built; the loop below just compares. For a role of another
  // workspace, updating and deleting answer NotFound, while assigning answers InvalidArgument. In
  // two cases the role key is missing as well, which shows that permission and membership are
  // checked before the role is looked up.
  const std::vector<Case> cases{
      {"role of another workspace", routes::update_role(f.alice, pb::UpdateRoleObj{team, other_admin, "x", {}}),
       StatusCode::NotFound, "Role does not exist"},
      {"delete role of another workspace", routes::delete_role(f.alice, pb::DeleteRoleObj{team, other_admin}),
       StatusCode::NotFound, "Role does not exist"},
      {"no right before the role", routes::update_role(f.bob, pb::UpdateRoleObj{team, "nope", "x", {}}),
       StatusCode::PermissionDenied, "Missing permission: manage_roles"},
      {"missing workspace", routes::delete_role(f.alice, pb::DeleteRoleObj{"nope", other_admin}),
       StatusCode::NotFound, "Workspace does not exist"},
      {"non-member before the role",
       routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, "nope", f.bob.key}),
       StatusCode::InvalidArgument, "User is not a workspace member"},
      {"assign a role of another workspace",
       routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, other_admin, f.alice.key}),
       StatusCode::InvalidArgument, "Role is not part of this workspace"},
      {"assign a missing role", routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, "nope", f.alice.key}),
       StatusCode::NotFound, "Role does not exist"},
      {"remove from a missing role",
       routes::remove_role_from_user(f.alice, pb::RemoveRoleFromUserObj{team, "nope", f.alice.key}),
       StatusCode::NotFound, "Role does not exist"},
  };
  for (const auto& c : cases) expect_status(c.result, c.code, c.message, c.what);
  expect_status(routes::add_role(f.bob, pb::AddRoleObj{"nope", "x", {}}), StatusCode::NotFound,
                "Workspace does not exist", "add role on a missing workspace");
}

// Two administrators each drop the other's role at the same time: the rule
// is applied inside each write transaction, so one of them always remains.
TEST(Roles, ConcurrentRemovalsKeepAFullAdministrator) {
  Fixture f = open_fixture();
  // Each round uses a new workspace in the same database, so an outcome does not carry over, and
  // the race gets ten chances to go either way.
  for (int round = 0; round < 10; ++round) {
    const auto ws = f.workspace(f.alice, "W" + std::to_string(round));
    f.join(ws, f.bob);
    auto second = routes::add_role(f.alice, pb::AddRoleObj{ws, "All", routes::permissions::all_permissions_vec()});
    ASSERT_TRUE(second);
    ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{ws, second->created_id, f.bob.key}));
    // The workspace has two roles and their order is not relied on, so Admin is found by name.
    const std::string admin = f.roles(ws)[0].name == "Admin" ? f.roles(ws)[0].id->key : f.roles(ws)[1].id->key;
    // The replies are dropped because either side may win. Whichever removal commits first takes
    // away the other caller's rights, so the second one has to be refused.
    std::thread a([&] { (void)routes::remove_role_from_user(f.bob, {ws, admin, f.alice.key}); });
    std::thread b([&] { (void)routes::remove_role_from_user(f.alice, {ws, second->created_id, f.bob.key}); });
    a.join();
    b.join();
    // Exactly one: zero would mean that both removals passed on outdated reads, and two that
    // neither was carried out.
    EXPECT_EQ(routes::permissions::count_full_admins_from_roles(f.roles(ws)), 1u) << round;
  }
}

TEST(Groups, CreateRenameSettingsAndDelete) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  const auto other = f.workspace(f.alice, "Other");
  // The name is stored here with its spaces, "  Crew ", whereas rename_group trims. The creator is
  // not made a member either, so the new group starts empty.
  auto added = routes::add_group(f.alice, pb::AddGroupObj{team, "  Crew "});
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(std::make_pair(added->result, added->status), std::make_pair(std::string("group added"), std::string("ok")));
  const RecordId crew{"group", added->created_id};
  auto group = f.get<objects::Group>(crew);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->name, "  Crew ");
  EXPECT_TRUE(group->members.empty());

  // An existing group of a workspace alice administers, so the refusals below test whether the
  // group belongs to the named workspace and not whether it exists.
  const std::string other_general = f.groups(other)[0].id->key;
  struct Case {
    std::string what;
    utils::StatusOr<pb::StandardReply> result;
    StatusCode code;
    std::string message;
  };
  // An unknown workspace gets different answers: renaming looks it up first and says NotFound,
  // while the settings route checks the permission first and says PermissionDenied, as nobody
  // holds rights there. A blank name is refused before either.
  const std::vector<Case> cases{
      {"blank name before the workspace", routes::rename_group(f.alice, pb::RenameGroupObj{"nope", crew.key, " "}),
       StatusCode::InvalidArgument, "Group name cannot be empty"},
      {"rename in a missing workspace", routes::rename_group(f.alice, pb::RenameGroupObj{"nope", crew.key, "x"}),
       StatusCode::NotFound, "Workspace id nope not found"},
      {"rename without the right", routes::rename_group(f.bob, pb::RenameGroupObj{team, crew.key, "x"}),
       StatusCode::PermissionDenied, "Missing permission: manage_groups"},
      {"rename a missing group", routes::rename_group(f.alice, pb::RenameGroupObj{team, "nope", "x"}),
       StatusCode::NotFound, "Group not found"},
      {"rename another workspace's group", routes::rename_group(f.alice, pb::RenameGroupObj{team, other_general, "x"}),
       StatusCode::NotFound, "Group not found"},
      {"delete another workspace's group", routes::delete_group(f.alice, pb::DeleteGroupObj{team, other_general}),
       StatusCode::NotFound, "Group not found"},
      {"settings on an unknown workspace",
       routes::update_group_settings(f.alice, pb::UpdateGroupSettingsObj{"nope", crew.key, true}),
       StatusCode::PermissionDenied, "Missing permission: manage_groups"},
      {"settings of another workspace's group",
       routes::update_group_settings(f.alice, pb::UpdateGroupSettingsObj{team, other_general, true}),
       StatusCode::NotFound, "Group does not exist in workspace"},
  };
  for (const auto& c : cases) expect_status(c.result, c.code, c.message, c.what);
  EXPECT_EQ(f.groups(other)[0].name, "General");

  // Padded with a no-break space and an em space, which rename_group must strip just like ordinary
  // blanks.
  auto renamed = routes::rename_group(f.alice, pb::RenameGroupObj{team, crew.key, "\u00a0Crew\u2003"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->result, "Group renamed successfully");
  EXPECT_EQ(f.get<objects::Group>(crew)->name, "Crew");
  auto settings = routes::update_group_settings(f.alice, pb::UpdateGroupSettingsObj{team, crew.key, true});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->result, "Group settings updated successfully");
  EXPECT_TRUE(f.get<objects::Group>(crew)->allow_local_message_retention_on_removal);

  // Deleting takes the group's folder links and group grants with it.
  objects::WorkspaceFolderGroupLink link;
  link.workspace_id = {"workspace", team};
  link.group_id = crew;
  link.folder_id = {"workspace_file", "f1"};
  f.add(link);
  objects::FilesystemSandboxGrant grant;
  grant.workspace_id = {"workspace", team};
  grant.subject_type = objects::FilesystemSandboxSubjectType::Group;
  grant.subject_id = crew.key;
  grant.path_prefix = "/";
  f.add(grant);
  // add() worked on a copy, so this makes a second grant with the same subject_id text. Deleting
  // the group must compare the subject type as well, or it would also delete a user's grant whose
  // id happens to be equal.
  grant.subject_type = objects::FilesystemSandboxSubjectType::User;  // same text, another subject
  f.add(grant);
  ASSERT_TRUE(routes::delete_group(f.alice, pb::DeleteGroupObj{team, crew.key}));
  EXPECT_FALSE(f.get<objects::Group>(crew));
  EXPECT_TRUE(f.all<objects::WorkspaceFolderGroupLink>().empty());
  const auto grants = f.all<objects::FilesystemSandboxGrant>();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].subject_type, objects::FilesystemSandboxSubjectType::User);
  EXPECT_TRUE(routes::delete_group(f.alice, pb::DeleteGroupObj{team, crew.key}));  // gone already: ok
}

TEST(GroupMembers, AddRemoveAndMemberPermissions) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  const std::string general = f.groups(team)[0].id->key;
  const RecordId general_id{"group", general};
  // Only members of the workspace join its groups.
  for (const auto& outsider : {f.bob.key, std::string("nobody")}) {
    expect_status(routes::add_user_to_group(f.alice, pb::AddUserToGroupObj{team, general, outsider}),
                  StatusCode::InvalidArgument, "Only members of the workspace can be added to its groups", outsider);
  }
  EXPECT_EQ(f.get<objects::Group>(general_id)->members, (std::vector<RecordId>{f.alice}));
  f.join(team, f.bob);
  f.join(team, f.carol);
  // The second round repeats a membership that is already there; it succeeds and bob is still
  // listed once.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(routes::add_user_to_group(f.alice, pb::AddUserToGroupObj{team, general, f.bob.key}));
  EXPECT_EQ(f.get<objects::Group>(general_id)->members, (std::vector<RecordId>{f.alice, f.bob}));

  using S = pb::SetGroupMemberPermissionsObj;
  // The repeated invite_users is dropped and the first occurrence keeps its place, leaving
  // invite_users and manage_resources. Role permissions behave differently and keep their repeats.
  ASSERT_TRUE(routes::set_group_member_permissions(
      f.alice, S{team, general, f.bob.key, {"invite_users", "manage_resources", "invite_users"}}));
  EXPECT_EQ(f.get<objects::Group>(general_id)->member_permissions,
            (std::vector<objects::GroupMemberPermissions>{{f.bob, {"invite_users", "manage_resources"}}}));
  struct Case {
    std::string what;
    S request;
    RecordId caller;
    StatusCode code;
    std::string message;
  };
  // Carol is in the workspace but not in General, and her request also has an unknown key; the
  // membership message shows which check runs first. Bob's own invite_users entry does not let him
  // change permissions, not even with an empty list for himself.
  const std::vector<Case> cases{
      {"letter case", S{team, general, f.bob.key, {"Invite_users"}}, f.alice, StatusCode::InvalidArgument,
       "Unknown group permission"},
      {"a workspace key", S{team, general, f.bob.key, {"link_resources"}}, f.alice, StatusCode::InvalidArgument,
       "Unknown group permission"},
      {"non-member, also a bad key", S{team, general, f.carol.key, {"x"}}, f.alice, StatusCode::InvalidArgument,
       "Group permissions can only be assigned to group members"},
      {"group-level key is not enough", S{team, general, f.bob.key, {}}, f.bob, StatusCode::PermissionDenied,
       "Missing permission: manage_group_members"},
      {"missing workspace", S{"nope", general, f.bob.key, {}}, f.alice, StatusCode::NotFound,
       "Workspace does not exist"},
      {"missing group", S{team, "nope", f.bob.key, {}}, f.alice, StatusCode::NotFound, "Group does not exist"},
  };
  for (const auto& c : cases) {
    expect_status(routes::set_group_member_permissions(c.caller, c.request), c.code, c.message, c.what);
  }
  // Still just bob's entry, so none of the refused requests stored anything.
  EXPECT_EQ(f.get<objects::Group>(general_id)->member_permissions.size(), 1u);

  // Bob's group-level invite_users lets him add and remove members of this group.
  ASSERT_TRUE(routes::add_user_to_group(f.bob, pb::AddUserToGroupObj{team, general, f.carol.key}));
  ASSERT_TRUE(routes::set_group_member_permissions(f.alice, S{team, general, f.carol.key, {"invite_users"}}));
  // Leaving the group must also drop carol's permission entry. The one entry left is bob's; if
  // hers had stayed, it would come back into force when she is added again.
  ASSERT_TRUE(routes::remove_user_from_group(f.bob, pb::RemoveUserFromGroupObj{team, general, f.carol.key}));
  auto after = f.get<objects::Group>(general_id);
  EXPECT_EQ(after->members, (std::vector<RecordId>{f.alice, f.bob}));
  EXPECT_EQ(after->member_permissions.size(), 1u);
  // Re-added, carol has no group permissions.
  ASSERT_TRUE(routes::add_user_to_group(f.alice, pb::AddUserToGroupObj{team, general, f.carol.key}));
  // The target "x" is not a workspace member either, but carol is told about the permission, so
  // the caller's right is checked before the target.
  expect_status(routes::add_user_to_group(f.carol, pb::AddUserToGroupObj{team, general, "x"}),
                StatusCode::PermissionDenied, "Missing group permission: invite_users", "carol re-added");

  // An entry left behind by someone who is no longer a member grants nothing.
  auto stale = *f.get<objects::Group>(general_id);
  std::erase(stale.members, f.bob);
  ASSERT_TRUE(f.db->store().update(stale));
  expect_status(routes::add_user_to_group(f.bob, pb::AddUserToGroupObj{team, general, "x"}),
                StatusCode::PermissionDenied, "Missing group permission: invite_users", "departed member");
  expect_status(routes::remove_user_from_group(f.alice, pb::RemoveUserFromGroupObj{"nope", general, "x"}),
                StatusCode::NotFound, "Workspace id nope not found", "missing workspace");
}

TEST(Feedback, MembersSendHoldersListAndDelete) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  f.join(team, f.bob);
  using A = pb::AddFeedbackEntryObj;
  expect_status(routes::add_feedback_entry(f.carol, A{team, "x", 1, std::nullopt}), StatusCode::PermissionDenied,
                "User does not have access to this workspace", "non-member");
  // Bob is a member, but the request has to carry the bare key; the "workspace:" prefixed form is
  // treated as a workspace he cannot access.
  expect_status(routes::add_feedback_entry(f.bob, A{"workspace:" + team, "x", 1, std::nullopt}),
                StatusCode::PermissionDenied, "User does not have access to this workspace", "prefixed key");
  // The request field is an unsigned 64-bit number, but the limit is the largest signed one. This
  // value is one above it, and the limit itself is accepted further down as the "max" entry.
  expect_status(routes::add_feedback_entry(f.bob, A{team, "x", 9223372036854775808ull, std::nullopt}),
                StatusCode::InvalidArgument, "timestamp must be at most 9223372036854775807", "too large");
  const std::string general = f.groups(team).at(0).id->key;
  const std::string elsewhere = f.groups(f.workspace(f.alice, "Elsewhere")).at(0).id->key;
  expect_status(routes::add_feedback_entry(f.bob, A{team, "x", 1, "g1"}), StatusCode::NotFound, "Group does not exist",
                "unknown group");
  expect_status(routes::add_feedback_entry(f.bob, A{team, "x", 1, elsewhere}), StatusCode::NotFound,
                "Group does not exist in workspace", "group of another workspace");
  EXPECT_TRUE(f.all<objects::FeedbackEntry>().empty());

  // Sent deliberately out of time order (5, 9, 7, max, 3), so that sorting by timestamp and order
  // of sending give different results in the checks that follow.
  for (const auto& [who, content, ts, group] :
       std::vector<std::tuple<RecordId, std::string, std::uint64_t, std::optional<std::string>>>{
           {f.bob, "five", 5, std::nullopt},
           {f.alice, "nine", 9, general},
           {f.bob, "seven", 7, std::nullopt},
           {f.bob, "max", 9223372036854775807ull, std::nullopt},
           {f.bob, "three", 3, std::nullopt}}) {
    auto r = routes::add_feedback_entry(who, A{team, content, ts, group});
    ASSERT_TRUE(r) << r.error().message;
  }
  // The last value sent, even a lower one.
  EXPECT_EQ(routes::get_last_feedback_timestamp(f.bob, {"anything"})->timestamp, 3u);
  EXPECT_EQ(routes::get_last_feedback_timestamp(f.carol, {team})->timestamp, 0u);

  using G = pb::GetFeedbackEntriesObj;
  expect_status(routes::get_feedback_entries(f.bob, G{team, std::nullopt, std::nullopt}), StatusCode::PermissionDenied,
                "Missing permission: view_feedback", "no view right");
  // The bound of 5 is exclusive: "five" and "three" are left out, and the rest come newest first
  // as max, nine, seven.
  auto listed = routes::get_feedback_entries(f.alice, G{team, 5, std::nullopt});
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> contents;
  for (const auto& e : listed->entries) contents.push_back(e.feedback_content);
  EXPECT_EQ(contents, (std::vector<std::string>{"max", "nine", "seven"}));
  EXPECT_EQ(listed->entries[1].group_id, std::optional<std::string>(general));
  EXPECT_FALSE(listed->entries[0].group_id);
  EXPECT_EQ(listed->entries[0].user_id, f.bob.to_string());
  EXPECT_EQ(listed->entries[0].username, "bob");
  // The limit applies after sorting, so two entries means the two newest, max and nine.
  auto limited = routes::get_feedback_entries(f.alice, G{team, std::nullopt, 2});
  ASSERT_TRUE(limited);
  ASSERT_EQ(limited->entries.size(), 2u);
  EXPECT_EQ(limited->entries[1].feedback_content, "nine");

  // An author who is gone shows as "Unknown"; a listed id deletes its entry.
  ASSERT_TRUE(f.db->store().remove(f.bob));
  auto all = routes::get_feedback_entries(f.alice, G{team, std::nullopt, std::nullopt});
  ASSERT_TRUE(all);
  ASSERT_EQ(all->entries.size(), 5u);
  EXPECT_EQ(all->entries.back().username, "Unknown");
  expect_status(routes::delete_feedback_entry(f.carol, {team, all->entries[0].id}), StatusCode::PermissionDenied,
                "Missing permission: delete_feedback", "no delete right");
  // Named with another workspace of the caller's, the entry stays.
  const auto second = f.workspace(f.alice, "Second");
  // Alice may delete feedback in both workspaces, so the call is permitted and reports success,
  // yet the entry belongs to the first workspace and must survive: still five. The next call names
  // the right workspace and leaves four.
  ASSERT_TRUE(routes::delete_feedback_entry(f.alice, {second, all->entries[0].id}));
  EXPECT_EQ(f.all<objects::FeedbackEntry>().size(), 5u);
  ASSERT_TRUE(routes::delete_feedback_entry(f.alice, {team, all->entries[0].id}));
  ASSERT_TRUE(routes::delete_feedback_entry(f.alice, {team, "nope"}));
  EXPECT_EQ(f.all<objects::FeedbackEntry>().size(), 4u);
}

// The snapshot of a plain member, a manager and an invited user.
TEST(Snapshot, ShapesFollowTheCallersStanding) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  f.join(team, f.bob);
  auto crew = routes::add_group(f.alice, pb::AddGroupObj{team, "Crew"});
  ASSERT_TRUE(crew);
  ASSERT_TRUE(routes::add_user_to_group(f.alice, pb::AddUserToGroupObj{team, crew->created_id, f.bob.key}));
  objects::Server server;
  server.name = "srv";
  server.api_key = "k";
  const RecordId server_id = f.add(server);
  // The server is attached by rewriting the whole workspace record, so it is read here, after bob
  // joined, to keep him in the member list.
  auto w = f.ws(team);
  w.servers = {server_id};
  ASSERT_TRUE(f.db->store().update(w));
  // An invitation for carol by address, in other letter case.
  objects::PendingInvite invite;
  invite.workspace_id = {"workspace", team};
  invite.email = "Carol@Example.COM";
  const RecordId invite_id = f.add(invite);

  // Bob: a member without roles.
  auto bob = routes::get_available_resources(f.bob);
  ASSERT_TRUE(bob) << bob.error().message;
  ASSERT_EQ(bob->workspaces.size(), 1u);
  // Refers into bob's first snapshot. Assigning a new result to `bob` below replaces what it
  // points to, so it must not be read after that.
  const auto& seen = bob->workspaces[0];
  EXPECT_EQ(seen.id, team);
  // The permission definitions describe what exists, not what the caller holds: bob gets all 14
  // while his own list is empty. Members, tools and servers are withheld, though the role is
  // listed.
  ASSERT_EQ(seen.permission_definitions.size(), 14u);
  EXPECT_EQ(seen.permission_definitions[0].id, "manage_workspace");
  EXPECT_EQ(seen.permission_definitions[0].label, "Manage workspace");
  EXPECT_EQ(seen.permission_definitions[0].description,
            "Rename and delete the workspace, and view full workspace details.");
  EXPECT_TRUE(seen.current_user_permissions.empty());
  EXPECT_TRUE(seen.members.empty() && seen.tools.empty() && seen.servers.empty());
  ASSERT_EQ(seen.roles.size(), 1u);
  // Bob is in Crew but not in General, and a plain member is shown just the groups he belongs to.
  ASSERT_EQ(seen.groups.size(), 1u);
  EXPECT_EQ(seen.groups[0].name, "Crew");
  EXPECT_TRUE(bob->pending_invites.empty());
  EXPECT_TRUE(bob->server_id_mapping.empty());
  EXPECT_EQ(bob->member_id_mapping.size(), 1u);  // bob, through Crew

  // Given only view_feedback, bob sees everything.
  auto viewer = routes::add_role(f.alice, pb::AddRoleObj{team, "Viewer", {"view_feedback", "bogus"}});
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(routes::assign_role_to_user(f.alice, pb::AssignRoleToUserObj{team, viewer->created_id, f.bob.key}));
  bob = routes::get_available_resources(f.bob);
  ASSERT_TRUE(bob);
  const auto& full = bob->workspaces[0];
  // The role holds view_feedback and bogus in that order; the snapshot returns them sorted and
  // keeps the unknown one.
  EXPECT_EQ(full.current_user_permissions, (std::vector<std::string>{"bogus", "view_feedback"}));
  EXPECT_EQ(full.members, (std::vector<std::string>{f.alice.key, f.bob.key}));
  std::vector<std::string> group_names;
  for (const auto& g : full.groups) group_names.push_back(g.name);
  // Sorted before comparing, because the order in which the groups arrive is not part of the
  // expectation.
  std::sort(group_names.begin(), group_names.end());
  EXPECT_EQ(group_names, (std::vector<std::string>{"Crew", "General"}));
  EXPECT_EQ(full.tools.size(), 7u);
  EXPECT_EQ(full.servers, std::vector<std::string>{server_id.key});
  EXPECT_EQ(bob->server_id_mapping.at(server_id.key).api_key, "k");
  EXPECT_EQ(bob->tool_id_mapping.size(), 7u);
  EXPECT_EQ(bob->member_id_mapping.at(f.alice.key).full_name, "alice full");
  // A caller with the fuller view also sees invitations sent to others, here carol's, marked as
  // not being his own.
  ASSERT_EQ(bob->pending_invites.size(), 1u);
  EXPECT_FALSE(bob->pending_invites[0].is_mine);
  EXPECT_TRUE(full.artifacts.empty());

  // Carol, invited: the workspace's name only, and her invitation as her own.
  auto carol = routes::get_available_resources(f.carol);
  ASSERT_TRUE(carol);
  ASSERT_EQ(carol->workspaces.size(), 1u);
  EXPECT_EQ(carol->workspaces[0].name, "Team");
  EXPECT_TRUE(carol->workspaces[0].permission_definitions.empty());
  ASSERT_EQ(carol->pending_invites.size(), 1u);
  EXPECT_EQ(carol->pending_invites[0].id, invite_id.key);
  EXPECT_TRUE(carol->pending_invites[0].is_mine);
  EXPECT_EQ(carol->pending_invites[0].email, std::optional<std::string>("Carol@Example.COM"));
  EXPECT_FALSE(carol->pending_invites[0].user_id);

  // Alice, a manager addressed by an invitation of her own workspace: sent once, hers.
  invite.email = "ALICE@example.com";
  f.add(invite);
  auto alice = routes::get_available_resources(f.alice);
  ASSERT_TRUE(alice);
  // Two in total, carol's and her own. Alice qualifies for hers twice, as manager and as the
  // person invited; if both ways added it, there would be three.
  ASSERT_EQ(alice->pending_invites.size(), 2u);
  EXPECT_EQ(std::count_if(alice->pending_invites.begin(), alice->pending_invites.end(),
                          [](const auto& i) { return i.is_mine; }),
            1);
}

TEST(Snapshot, PublicModelAndWorkspace) {
  // These arguments take effect only because this is the first configuration installed in the
  // process. The base URL ends in a slash, and the address checked below must not contain a
  // doubled one.
  Fixture f = open_fixture("olv.example", "https://models.example/base/models/");
  objects::User dave;
  dave.username = "dave";
  // Surrounding blanks and upper case in the domain must not keep dave out of the public workspace
  // for "olv.example".
  dave.email = "  Dave@OLV.example ";
  dave.is_activated = true;
  const RecordId dave_id = f.add(dave);
  // Reuses the record for a second account with a matching domain but no activation, so erin shows
  // that the domain alone is not enough.
  dave.email = "erin@olv.example";
  dave.is_activated = false;
  const RecordId erin_id = f.add(dave);

  // Without a caller the snapshot still offers the public model, whose key the server generates,
  // since no model record was stored in this test.
  auto anonymous = routes::get_available_resources(std::nullopt);
  ASSERT_TRUE(anonymous);
  ASSERT_EQ(anonymous->model_id_mapping.size(), 1u);
  const auto& model = anonymous->model_id_mapping.at("public_model_base_0");
  EXPECT_EQ(model.name, "text_embedding.OlvTramelModel");
  EXPECT_EQ(model.model_type, std::vector<std::string>{"textEmbedding"});
  EXPECT_EQ(std::make_tuple(model.extra_settings_json, model.location, model.safety_level),
            std::make_tuple(std::string("{}"), std::string("cloud"), std::string("high")));
  // The entry travels as encoded bytes, so it is decoded again to check the source inside it. The
  // download address is the configured base followed by the model name, which also serves as the
  // output file.
  auto entry = olv::objects::decode_binary(std::span(model.entry.data(), model.entry.size()));
  ASSERT_TRUE(entry);
  const auto& http = std::get<olv::objects::NormalHttp>(entry->source);
  EXPECT_EQ(http.url.href(), "https://models.example/base/models/text_embedding.OlvTramelModel");
  EXPECT_EQ(http.output_file, "text_embedding.OlvTramelModel");
  EXPECT_TRUE(http.auto_download);

  // Each caller gets the public model, but only dave the public workspace: erin is not activated
  // and alice's address is at example.com.
  for (const auto& [who, public_seen] : std::vector<std::pair<RecordId, bool>>{
           {dave_id, true}, {erin_id, false}, {f.alice, false}}) {
    auto snapshot = routes::get_available_resources(who);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->model_id_mapping.size(), 1u);
    EXPECT_EQ(snapshot->workspaces.size(), public_seen ? 1u : 0u) << who.key;
    if (public_seen) {
      const auto& w = snapshot->workspaces[0];
      EXPECT_EQ(std::make_pair(w.id, w.name), std::make_pair(std::string("public"), std::string("Public")));
      EXPECT_EQ(w.models, std::vector<std::string>{"public_model_base_0"});
      ASSERT_EQ(w.groups.size(), 1u);
      EXPECT_EQ(w.groups[0].models, std::vector<std::string>{"public_model_base_0"});
    }
  }
}

TEST(Snapshot, StoredModelsConvertToTheCompactForm) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  objects::Model model;
  model.name = "m";
  model.model_type = {objects::ModelType::ChatLlm, objects::ModelType::Other};
  // Stored as JSON under the name of its source type. The snapshot has to turn it into the binary
  // form that decode_binary reads, with the key and the other settings intact.
  model.entry = database::Value::parse(
      R"({"openAICompatibleAPI": {"apiKey": "sk-1", "model": "gpt", "baseUrl": "https://api.example/v1"}})");
  model.location = objects::ModelLocation::PrivateServer;
  // The keys are deliberately unsorted and the text has spaces. The snapshot must give one compact
  // form with keys sorted at each level and nulls kept: {"a":{"b":null,"y":[1,2]},"z":1}.
  model.extra_settings = database::Value::parse(R"({"z": 1, "a": {"y": [1, 2], "b": null}})");
  const RecordId model_id = f.add(model);
  auto w = f.ws(team);
  w.models = {model_id};
  ASSERT_TRUE(f.db->store().update(w));

  auto snapshot = routes::get_available_resources(f.alice);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  // No base URL is configured in this test, so the public model must be absent and the stored one
  // is found under its own key.
  EXPECT_TRUE(snapshot->model_id_mapping.find("public_model_base_0") == snapshot->model_id_mapping.end());
  const auto& m = snapshot->model_id_mapping.at(model_id.key);
  EXPECT_EQ(m.model_type, (std::vector<std::string>{"chatLlm", "other"}));
  EXPECT_EQ(m.extra_settings_json, R"({"a":{"b":null,"y":[1,2]},"z":1})");
  // The safety level was never set on the record, so "High" is the default of a stored model. The
  // public model spells it "high" in the test above, and both spellings are checked exactly.
  EXPECT_EQ(std::make_pair(m.location, m.safety_level), std::make_pair(std::string("private_server"), std::string("High")));
  auto entry = olv::objects::decode_binary(std::span(m.entry.data(), m.entry.size()));
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::get<olv::objects::OpenAICompatibleAPI>(entry->source).api_key, "sk-1");
}

// Many members and models are read in several parts; the maps hold every
// record, and a record that does not decode is reported before any model
// that does not convert, as when they are read at once.
TEST(Snapshot, LargeMapsReadInPartsAsInOneRead) {
  Fixture f = open_fixture();
  const auto team = f.workspace(f.alice, "Team");
  auto w = f.ws(team);
  // With alice this makes 261 members. They are collected in the local copy and saved by a single
  // update after the models are added.
  for (int i = 0; i < 260; ++i) w.members.push_back(f.add_user("u" + std::to_string(i)));
  for (int i = 0; i < 100; ++i) {
    objects::Model model;
    // Fixed ids m1000 to m1099 have equal length, so their text order is also their numeric order.
    // The tests below can then name an early record (m1005, "model 5") and a late one (m1090).
    model.id = RecordId{"model", "m" + std::to_string(1000 + i)};
    model.name = "model " + std::to_string(i);
    model.entry = database::Value::parse(R"({"normalHttp": {"url": "https://h.example/m.gguf", "outputFile": "m.gguf", "autoDownload": true, "mmprojPath": null}})");
    w.models.push_back(f.add(model));
  }
  ASSERT_TRUE(f.db->store().update(w));

  auto snapshot = routes::get_available_resources(f.alice);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->member_id_mapping.size(), w.members.size());
  for (const auto& id : w.members) {
    ASSERT_TRUE(snapshot->member_id_mapping.contains(id.key)) << id.key;
    const auto& member = snapshot->member_id_mapping.at(id.key);
    EXPECT_EQ(member.full_name, member.username + " full");
  }
  ASSERT_EQ(snapshot->model_id_mapping.size(), 100u);
  EXPECT_EQ(snapshot->model_id_mapping.at("m1099").name, "model 99");

  // An early model that does not convert, a late one that does not decode.
  auto early = *f.get<objects::Model>({"model", "m1005"});
  // Still valid JSON, so the record itself loads; the failure comes when the entry is converted,
  // because the source name is unknown.
  early.entry = database::Value::parse(R"({"noSuchSource": {}})");
  ASSERT_TRUE(f.db->store().update(early));
  auto broken = routes::get_available_resources(f.alice);
  ASSERT_FALSE(broken);
  // rfind with position 0 tests for a prefix, leaving the detail after the colon open.
  EXPECT_EQ(broken.error().message.rfind("Failed to read the download entry of model model 5: ", 0), 0u) << broken.error().message;
  database::Value late = testing::get_raw(*f.db, "model", "m1090");
  // A number where text is expected. The typed record could not hold this, so the stored value is
  // edited in its raw form.
  late["name"] = 5;
  testing::put_raw(*f.db, "model", "m1090", late);
  broken = routes::get_available_resources(f.alice);
  ASSERT_FALSE(broken);
  // Now m1005 fails to convert and m1090 fails to decode. The complaint about 'name' must win
  // although its record comes later, so all parts have to be decoded before any conversion error
  // is reported.
  EXPECT_NE(broken.error().message.find("'name'"), std::string::npos) << broken.error().message;
}

// Calls the two matching functions directly, without a fixture or a database.
TEST(Snapshot, OwnInvitationTests) {
  objects::User caller;
  caller.id = RecordId{"user", "me"};
  caller.email = " Me@Example.com";
  // The caller's address in trimmed lower-case form, passed beside the user record, whose own copy
  // still has a blank and a capital. The invitation's address is the side left for the function to
  // normalise.
  const std::string email = "me@example.com";
  struct Case {
    std::optional<RecordId> user;
    std::optional<std::string> email;
    bool mine;
  };
  // Either a matching user id or a matching address is enough, so an invitation naming another
  // user is still the caller's when the address fits. With neither given there is no match, and an
  // accented letter makes a different address.
  for (const auto& c : std::vector<Case>{{RecordId{"user", "me"}, std::nullopt, true},
                                         {RecordId{"user", "other"}, "  ME@example.COM ", true},
                                         {std::nullopt, std::nullopt, false},
                                         {std::nullopt, "mé@example.com", false},
                                         {RecordId{"user", "other"}, std::nullopt, false}}) {
    objects::PendingInvite invite;
    invite.user = c.user;
    invite.email = c.email;
    EXPECT_EQ(routes::pending_invite_matches_user(invite, caller, email), c.mine) << c.email.value_or("-");
  }
  objects::User u;
  u.is_activated = true;
  // The domain must equal the part after the @, ignoring case and trailing blanks. A subdomain
  // does not count, an empty name before the @ does, and without a configured domain nobody gets
  // in. The user is activated, so the address decides each row.
  for (const auto& [address, domain, yes] : std::vector<std::tuple<std::string, std::optional<std::string>, bool>>{
           {"@d.example", "d.example", true},
           {"x@D.EXAMPLE ", "d.example", true},
           {"x@sub.d.example", "d.example", false},
           {"x@d.example", std::nullopt, false}}) {
    u.email = address;
    EXPECT_EQ(routes::user_can_access_public_workspace(u, domain), yes) << address;
  }
}

}  // namespace
}  // namespace olv::dashboard_server
