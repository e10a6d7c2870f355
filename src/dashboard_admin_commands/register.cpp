/*
 * Fills the command table for dashboard administration: it binds the names callers use to their
 * handler functions, then adds descriptions of the records those commands take and answer. No
 * command runs and nothing is sent here; a handler gets its work when a call arrives under its
 * bound name. The using directive brings in the admin namespace, so the handlers and payload types
 * can be written bare. The table passed in is the one piece of state that changes.
 */
#include "src/command_bindings/describe.h"
#include "src/command_bindings/registrations.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"
#include "src/dashboard_admin_commands/list_json.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "olv-objects/src/model.h"
#include "olv-objects/src/model_type.h"

void olv::command_bindings::register_dashboard_admin_commands(Table& t) {
  using namespace olv::dashboard_admin_commands;
  // The text is the name callers use, and argument errors quote it too, as in "for command
  // `create_artifact_endpoint`". A changed text still compiles but breaks every caller that uses
  // the old one. There is no add_group among these bindings; the administration tests register
  // register_dashboard_commands as well to have it.
  t.bind("invite_user", invite_user);
  t.bind("delete_invite", delete_invite);
  t.bind("link_workspace_folder_to_group", link_workspace_folder_to_group);
  t.bind("unlink_workspace_folder_from_group", unlink_workspace_folder_from_group);
  t.bind("list_artifacts", list_artifacts);
  t.bind("delete_artifact", delete_artifact);
  t.bind("list_artifact_endpoints", list_artifact_endpoints);
  t.bind("create_artifact_endpoint", create_artifact_endpoint);
  t.bind("update_artifact_endpoint", update_artifact_endpoint);
  t.bind("delete_artifact_endpoint", delete_artifact_endpoint);
  t.bind("set_active_artifact_endpoint", set_active_artifact_endpoint);
  // Workspace, group and role administration.
  t.bind("create_workspace", create_workspace);
  t.bind("rename_workspace", rename_workspace);
  t.bind("delete_workspace", delete_workspace);
  t.bind("remove_user_from_workspace", remove_user_from_workspace);
  t.bind("rename_group", rename_group);
  t.bind("delete_group", delete_group);
  t.bind("update_group_settings", update_group_settings);
  t.bind("add_user_to_group", add_user_to_group);
  t.bind("remove_user_from_group", remove_user_from_group);
  t.bind("set_group_member_permissions", set_group_member_permissions);
  t.bind("add_role", add_role);
  t.bind("update_role", update_role);
  t.bind("delete_role", delete_role);
  t.bind("assign_role_to_user", assign_role_to_user);
  t.bind("remove_role_from_user", remove_role_from_user);

  // Workspace resources: agents, models, tools, extensions, servers.
  t.bind("add_agent", add_agent);
  t.bind("update_agent", update_agent);
  t.bind("delete_agent", delete_agent);
  t.bind("link_agent", link_agent);
  t.bind("unlink_agent", unlink_agent);
  t.bind("add_model", add_model);
  t.bind("update_model", update_model);
  t.bind("delete_model", delete_model);
  t.bind("link_model", link_model);
  t.bind("unlink_model", unlink_model);
  t.bind("add_tool", add_tool);
  t.bind("update_tool", update_tool);
  t.bind("delete_tool", delete_tool);
  t.bind("link_tool", link_tool);
  t.bind("unlink_tool", unlink_tool);
  t.bind("add_extension", add_extension);
  t.bind("update_extension", update_extension);
  t.bind("delete_extension", delete_extension);
  t.bind("link_extension", link_extension);
  t.bind("unlink_extension", unlink_extension);
  t.bind("add_server", add_server);
  t.bind("update_server", update_server);
  t.bind("delete_server", delete_server);
  namespace objects = olv::objects;
  // Both model records take their documentation text and module path from constants in
  // olv::objects, so a change there shows up in the table without an edit here.
  describe<objects::ModelDownloadEntry>(t, objects::kModelDownloadEntryDoc, objects::kModelModule);
  describe<objects::ModelType>(t, objects::kModelTypeDoc, objects::kModelModule);

  // Texts that may be null are nullable, not optional: an array payload
  // still carries them, as null.
  describe<CreateArtifactEndpointPayload>(t, "", "olv::dashboard_admin_commands::create_artifact_endpoint");
  describe<UpdateArtifactEndpointPayload>(t, "", "olv::dashboard_admin_commands::update_artifact_endpoint");
  describe<DashboardExtensionInput>(t, "", "olv::dashboard_admin_commands::add_extension");

  // Shared by the two list answers and the endpoint entry, whereas each payload record above names
  // the module of its own command.
  constexpr std::string_view kListModule = "olv::dashboard_admin_commands";
  describe<ArtifactsAnswer>(t, " The workspace's artifacts.", kListModule);
  // The artifact entries are the protocol message itself, so this goes through describe_message
  // and passes no documentation text.
  describe_message<olv_dashboard::ArtifactObject>(t, "olv_dashboard");
  describe<ArtifactEndpointsAnswer>(t, " The workspace's storage endpoints.", kListModule);
  describe<ArtifactEndpointEntry>(
      t, " A storage endpoint without its keys: only whether each is stored.", kListModule);
}
