#include "src/command_bindings/registrations.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"

void olv::command_bindings::register_dashboard_admin_commands(Table& t) {
  using namespace olv::dashboard_admin_commands;
  t.bind("link_workspace_folder_to_group", link_workspace_folder_to_group);
  t.bind("unlink_workspace_folder_from_group", unlink_workspace_folder_from_group);
  t.bind("list_artifacts", list_artifacts);
  t.bind("delete_artifact", delete_artifact);
  t.bind("list_artifact_endpoints", list_artifact_endpoints);
  t.bind("create_artifact_endpoint", create_artifact_endpoint);
  t.bind("update_artifact_endpoint", update_artifact_endpoint);
  t.bind("delete_artifact_endpoint", delete_artifact_endpoint);
  t.bind("set_active_artifact_endpoint", set_active_artifact_endpoint);
  t.type<CreateArtifactEndpointPayload>("CreateArtifactEndpointPayload");
  t.type<UpdateArtifactEndpointPayload>("UpdateArtifactEndpointPayload");
}
