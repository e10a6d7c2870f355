/*
 * Registers the fifteen views with a command table, one describe call for each. A call supplies
 * just the documentation text and the module name; the type's name, keys, fields and defaults can
 * only come from the view type given as the template argument. A new view therefore needs its own
 * call here before it appears in the table.
 */
#include "src/high_level_objects/type_metadata.h"

#include "src/command_bindings/describe.h"
#include "src/high_level_objects/views.h"

namespace olv::high_level_objects {

void describe_types(command_bindings::Table& t) {
  using command_bindings::describe;
  // Shared by all the calls, so the views are registered under one module name.
  constexpr std::string_view kModule = "olv::high_level_objects";
  // The leading space is part of the text, and the tests compare it exactly.
  describe<ModelHighLevel>(t, " Model metadata prepared for dashboard and workspace resource responses.", kModule);
  describe<AgentHighLevel>(t, " Agent metadata exposed to the dashboard UI.", kModule);
  describe<ToolHighLevel>(t, " Tool metadata exposed to the dashboard UI.", kModule);
  describe<ServerHighLevel>(t, " Server metadata exposed to the dashboard UI.", kModule);
  describe<ExtensionHighLevel>(t, " Dashboard-distributed extension metadata exposed to the UI.", kModule);
  // An empty text means the view is registered without documentation.
  describe<ArtifactHighLevel>(t, "", kModule);
  describe<RoleHighLevel>(t, "", kModule);
  describe<PermissionDefinitionHighLevel>(t, "", kModule);
  describe<GroupMemberPermissionsHighLevel>(t, "", kModule);
  describe<MemberHighLevel>(t, " Member information flattened for dashboard/resource APIs.", kModule);
  describe<UserInfoHighLevel>(t, " User profile data returned by high-level dashboard APIs.", kModule);
  describe<PendingInviteHighLevel>(t, " Invite metadata with the optional member record attached.", kModule);
  describe<GroupHighLevel>(t, " Group view combining models, agents, members, invites, and tools.", kModule);
  describe<WorkspaceHighLevel>(t, " Workspace snapshot used by the dashboard resource endpoints.", kModule);
  describe<GetAvailableResourcesReplyHighLevel>(
      t, " Complete resource snapshot returned by `get_available_resources`.", kModule);
}

}  // namespace olv::high_level_objects
