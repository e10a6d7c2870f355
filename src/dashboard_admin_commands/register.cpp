#include "src/command_bindings/registrations.h"
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/endpoint_payloads.h"

void olv::command_bindings::register_dashboard_admin_commands(Table& t) {
  using namespace olv::dashboard_admin_commands;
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
  t.type<CreateArtifactEndpointPayload>("CreateArtifactEndpointPayload");
  t.type<UpdateArtifactEndpointPayload>("UpdateArtifactEndpointPayload");

  // Texts that may be null are nullable, not optional: an array payload
  // still carries them, as null.
  using Field = TypeDescription::Field;
  t.describe_type({"CreateArtifactEndpointPayload",
                   "",
                   "olv::dashboard_admin_commands::create_artifact_endpoint",
                   {Field{"workspace_id", "text"}, Field{"provider", "text"}, Field{"name", "text"},
                    Field{"endpoint", "nullable text"}, Field{"region", "text"}, Field{"bucket", "text"},
                    Field{"public_base_url", "text"}, Field{"path_style", "bool"}, Field{"key_prefix", "text"},
                    Field{"access_key_id", "nullable text"}, Field{"secret_access_key", "nullable text"},
                    Field{"set_active", "bool"}},
                   "camelCase"});
  t.describe_type({"UpdateArtifactEndpointPayload",
                   "",
                   "olv::dashboard_admin_commands::update_artifact_endpoint",
                   {Field{"workspace_id", "text"}, Field{"endpoint_id", "text"}, Field{"provider", "text"},
                    Field{"name", "text"}, Field{"endpoint", "nullable text"}, Field{"region", "text"},
                    Field{"bucket", "text"}, Field{"public_base_url", "text"}, Field{"path_style", "bool"},
                    Field{"key_prefix", "text"}, Field{"access_key_id", "nullable text"},
                    Field{"secret_access_key", "nullable text"}, Field{"clear_access_key_id", "bool"},
                    Field{"clear_secret_access_key", "bool"}},
                   "camelCase"});
}
