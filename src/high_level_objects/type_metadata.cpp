#include "src/high_level_objects/type_metadata.h"

namespace olv::high_level_objects {

void describe_types(command_bindings::Table& t) {
  using F = command_bindings::TypeDescription::Field;
  constexpr std::string_view kModule = "olv::high_level_objects";
  constexpr std::string_view kCamel = "camelCase";
  auto describe = [&](std::string_view name, std::string_view doc, std::vector<F> fields, bool has_default) {
    t.describe_type({name, doc, kModule, std::move(fields), kCamel, has_default});
  };

  describe("ModelHighLevel", " Model metadata prepared for dashboard and workspace resource responses.",
           {F{"id", "text"}, F{"download_entry", "ModelDownloadEntry"}, F{"name", "text"},
            F{"model_type", "list of ModelType"}, F{"model_settings", "JSON value"},
            F{"location", "text", "location"}, F{"safety_level", "text", "safety_level"}},
           true);
  describe("AgentHighLevel", " Agent metadata exposed to the dashboard UI.",
           {F{"id", "text"}, F{"name", "text"}, F{"description", "text"}, F{"instructions", "text"},
            F{"creativity", "u32"}, F{"timestamp_created", "u64"}, F{"timestamp_updated", "u64"},
            F{"tools", "list of text"}},
           false);
  describe("ToolHighLevel", " Tool metadata exposed to the dashboard UI.",
           {F{"id", "text"}, F{"name", "text"}, F{"description", "text"}, F{"tool_type", "text"},
            F{"config_json", "text"}, F{"timestamp_created", "u64"}, F{"timestamp_updated", "u64"}},
           false);
  describe("ServerHighLevel", " Server metadata exposed to the dashboard UI.",
           {F{"id", "text"}, F{"name", "text"}, F{"address", "text"}, F{"api_key", "text"},
            F{"timestamp_created", "u64"}, F{"timestamp_updated", "u64"}},
           false);
  describe("ExtensionHighLevel", " Dashboard-distributed extension metadata exposed to the UI.",
           {F{"id", "text"}, F{"extension_id", "text"}, F{"name", "text"}, F{"version", "text"},
            F{"author", "text"}, F{"description", "text"}, F{"package_url", "text"}, F{"payload_url", "text"},
            F{"payload_sha256", "text"}, F{"manifest_json", "text"}, F{"artifact_id", "nullable text"},
            F{"timestamp_created", "u64"}, F{"timestamp_updated", "u64"}, F{"auto_install", "bool"}},
           true);
  describe("ArtifactHighLevel", "",
           {F{"id", "text"}, F{"filename", "text"}, F{"workspace_id", "text"}, F{"group_id", "nullable text"},
            F{"user_id", "text"}, F{"file_size", "u64"}, F{"uploaded_size", "u64"}, F{"status", "text"},
            F{"is_complete", "bool"}, F{"created_at", "text"}, F{"object_key", "text"},
            F{"content_type", "nullable text"}, F{"artifact_endpoint_id", "text"},
            F{"artifact_endpoint_name", "text"}, F{"resource_type", "nullable text"},
            F{"metadata", "map of text to text"}},
           true);
  describe("RoleHighLevel", "",
           {F{"id", "text"}, F{"name", "text"}, F{"permissions", "list of text"}, F{"members", "list of text"}},
           true);
  describe("PermissionDefinitionHighLevel", "",
           {F{"id", "text"}, F{"label", "text"}, F{"description", "text"}}, true);
  describe("GroupMemberPermissionsHighLevel", "", {F{"user_id", "text"}, F{"permissions", "list of text"}}, true);
  describe("MemberHighLevel", " Member information flattened for dashboard/resource APIs.",
           {F{"id", "text"}, F{"username", "text"}, F{"email", "text"}, F{"full_name", "text"}}, false);
  describe("UserInfoHighLevel", " User profile data returned by high-level dashboard APIs.",
           {F{"id", "text"}, F{"username", "text"}, F{"email", "text"}, F{"is_activated", "bool"}}, false);
  describe("PendingInviteHighLevel", " Invite metadata with the optional member record attached.",
           {F{"id", "text"}, F{"group_id", "nullable text"}, F{"workspace_id", "text"},
            F{"member", "nullable MemberHighLevel"}, F{"email", "nullable text"}, F{"timestamp_created", "u64"},
            F{"timestamp_updated", "u64"}, F{"is_mine", "bool"}},
           false);
  describe("GroupHighLevel", " Group view combining models, agents, members, invites, and tools.",
           {F{"id", "text"}, F{"name", "text"}, F{"models", "list of ModelHighLevel"},
            F{"agents", "list of AgentHighLevel"}, F{"members", "list of MemberHighLevel"},
            F{"pending_invites", "list of PendingInviteHighLevel"}, F{"tools", "list of ToolHighLevel"},
            F{"extensions", "list of ExtensionHighLevel"}, F{"artifacts", "list of ArtifactHighLevel"},
            F{"member_permissions", "list of GroupMemberPermissionsHighLevel"},
            F{"allow_local_message_retention_on_removal", "bool"}},
           true);
  describe("WorkspaceHighLevel", " Workspace snapshot used by the dashboard resource endpoints.",
           {F{"id", "text"}, F{"name", "text"}, F{"groups", "list of GroupHighLevel"},
            F{"models", "list of ModelHighLevel"}, F{"agents", "list of AgentHighLevel"},
            F{"members", "list of MemberHighLevel"}, F{"pending_invites", "list of PendingInviteHighLevel"},
            F{"tools", "list of ToolHighLevel"}, F{"extensions", "list of ExtensionHighLevel"},
            F{"artifacts", "list of ArtifactHighLevel"}, F{"servers", "list of ServerHighLevel"},
            F{"roles", "list of RoleHighLevel"}, F{"permission_definitions", "list of PermissionDefinitionHighLevel"},
            F{"current_user_permissions", "list of text"}, F{"active_artifact_endpoint_id", "text"}},
           true);
  describe("GetAvailableResourcesReplyHighLevel", " Complete resource snapshot returned by `get_available_resources`.",
           {F{"workspaces", "list of WorkspaceHighLevel"}, F{"member_id_mapping", "map of text to MemberHighLevel"},
            F{"model_id_mapping", "map of text to ModelHighLevel"},
            F{"agent_id_mapping", "map of text to AgentHighLevel"},
            F{"tool_id_mapping", "map of text to ToolHighLevel"},
            F{"extension_id_mapping", "map of text to ExtensionHighLevel"},
            F{"artifact_id_mapping", "map of text to ArtifactHighLevel"},
            F{"server_id_mapping", "map of text to ServerHighLevel"},
            F{"pending_invites", "list of PendingInviteHighLevel"}},
           true);
}

}  // namespace olv::high_level_objects
