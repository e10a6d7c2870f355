#include "src/high_level_objects/views.h"

namespace olv::high_level_objects {

using json::Node;
using json::ObjectWriter;
using json::Status;
using json::Struct;

// ---- Resources ------------------------------------------------------------------

Status read_json(Node n, ModelHighLevel& out) {
  return Struct("ModelHighLevel")
      .field("id", out.id)
      .field("downloadEntry", out.download_entry)
      .field("name", out.name)
      .field("modelType", out.model_type)
      .field("modelSettings", out.model_settings)
      .field("location", out.location)
      .field("safety_level", out.safety_level)
      .defaults()
      .read(n);
}

json::Ordered write_json(const ModelHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("downloadEntry", v.download_entry)
      .field("name", v.name)
      .field("modelType", v.model_type)
      .field("modelSettings", v.model_settings)
      .field("location", v.location)
      .field("safety_level", v.safety_level)
      .done();
}

Status read_json(Node n, AgentHighLevel& out) {
  return Struct("AgentHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("instructions", out.instructions)
      .field("creativity", out.creativity)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("tools", out.tools)
      .read(n);
}

json::Ordered write_json(const AgentHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("description", v.description)
      .field("instructions", v.instructions)
      .field("creativity", v.creativity)
      .field("timestampCreated", v.timestamp_created)
      .field("timestampUpdated", v.timestamp_updated)
      .field("tools", v.tools)
      .done();
}

Status read_json(Node n, ToolHighLevel& out) {
  return Struct("ToolHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("toolType", out.tool_type)
      .field("configJson", out.config_json)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .read(n);
}

json::Ordered write_json(const ToolHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("description", v.description)
      .field("toolType", v.tool_type)
      .field("configJson", v.config_json)
      .field("timestampCreated", v.timestamp_created)
      .field("timestampUpdated", v.timestamp_updated)
      .done();
}

Status read_json(Node n, ServerHighLevel& out) {
  return Struct("ServerHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("address", out.address)
      .field("apiKey", out.api_key)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .read(n);
}

json::Ordered write_json(const ServerHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("address", v.address)
      .field("apiKey", v.api_key)
      .field("timestampCreated", v.timestamp_created)
      .field("timestampUpdated", v.timestamp_updated)
      .done();
}

Status read_json(Node n, ExtensionHighLevel& out) {
  return Struct("ExtensionHighLevel")
      .field("id", out.id)
      .field("extensionId", out.extension_id)
      .field("name", out.name)
      .field("version", out.version)
      .field("author", out.author)
      .field("description", out.description)
      .field("packageUrl", out.package_url)
      .field("payloadUrl", out.payload_url)
      .field("payloadSha256", out.payload_sha256)
      .field("manifestJson", out.manifest_json)
      .field("artifactId", out.artifact_id)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("autoInstall", out.auto_install)
      .defaults()
      .read(n);
}

json::Ordered write_json(const ExtensionHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("extensionId", v.extension_id)
      .field("name", v.name)
      .field("version", v.version)
      .field("author", v.author)
      .field("description", v.description)
      .field("packageUrl", v.package_url)
      .field("payloadUrl", v.payload_url)
      .field("payloadSha256", v.payload_sha256)
      .field("manifestJson", v.manifest_json)
      .field("artifactId", v.artifact_id)
      .field("timestampCreated", v.timestamp_created)
      .field("timestampUpdated", v.timestamp_updated)
      .field("autoInstall", v.auto_install)
      .done();
}

// ---- Artifacts, roles, permissions ------------------------------------------------

Status read_json(Node n, ArtifactHighLevel& out) {
  return Struct("ArtifactHighLevel")
      .field("id", out.id)
      .field("filename", out.filename)
      .field("workspaceId", out.workspace_id)
      .field("groupId", out.group_id)
      .field("userId", out.user_id)
      .field("fileSize", out.file_size)
      .field("uploadedSize", out.uploaded_size)
      .field("status", out.status)
      .field("isComplete", out.is_complete)
      .field("createdAt", out.created_at)
      .field("objectKey", out.object_key)
      .field("contentType", out.content_type)
      .field("artifactEndpointId", out.artifact_endpoint_id)
      .field("artifactEndpointName", out.artifact_endpoint_name)
      .field("resourceType", out.resource_type)
      .field("metadata", out.metadata)
      .defaults()
      .read(n);
}

json::Ordered write_json(const ArtifactHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("filename", v.filename)
      .field("workspaceId", v.workspace_id)
      .field("groupId", v.group_id)
      .field("userId", v.user_id)
      .field("fileSize", v.file_size)
      .field("uploadedSize", v.uploaded_size)
      .field("status", v.status)
      .field("isComplete", v.is_complete)
      .field("createdAt", v.created_at)
      .field("objectKey", v.object_key)
      .field("contentType", v.content_type)
      .field("artifactEndpointId", v.artifact_endpoint_id)
      .field("artifactEndpointName", v.artifact_endpoint_name)
      .field("resourceType", v.resource_type)
      .field("metadata", v.metadata)
      .done();
}

Status read_json(Node n, RoleHighLevel& out) {
  return Struct("RoleHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("permissions", out.permissions)
      .field("members", out.members)
      .defaults()
      .read(n);
}

json::Ordered write_json(const RoleHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("permissions", v.permissions)
      .field("members", v.members)
      .done();
}

Status read_json(Node n, PermissionDefinitionHighLevel& out) {
  return Struct("PermissionDefinitionHighLevel")
      .field("id", out.id)
      .field("label", out.label)
      .field("description", out.description)
      .defaults()
      .read(n);
}

json::Ordered write_json(const PermissionDefinitionHighLevel& v) {
  return ObjectWriter().field("id", v.id).field("label", v.label).field("description", v.description).done();
}

Status read_json(Node n, GroupMemberPermissionsHighLevel& out) {
  return Struct("GroupMemberPermissionsHighLevel")
      .field("userId", out.user_id)
      .field("permissions", out.permissions)
      .defaults()
      .read(n);
}

json::Ordered write_json(const GroupMemberPermissionsHighLevel& v) {
  return ObjectWriter().field("userId", v.user_id).field("permissions", v.permissions).done();
}

// ---- Members, users, invitations ------------------------------------------------

Status read_json(Node n, MemberHighLevel& out) {
  return Struct("MemberHighLevel")
      .field("id", out.id)
      .field("username", out.username)
      .field("email", out.email)
      .field("fullName", out.full_name)
      .read(n);
}

json::Ordered write_json(const MemberHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("username", v.username)
      .field("email", v.email)
      .field("fullName", v.full_name)
      .done();
}

json::Ordered write_json(const UserInfoHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("username", v.username)
      .field("email", v.email)
      .field("isActivated", v.is_activated)
      .done();
}

Status read_json(Node n, PendingInviteHighLevel& out) {
  return Struct("PendingInviteHighLevel")
      .field("id", out.id)
      .field("groupId", out.group_id)
      .field("workspaceId", out.workspace_id)
      .field("member", out.member)
      .field("email", out.email)
      .field("timestampCreated", out.timestamp_created)
      .field("timestampUpdated", out.timestamp_updated)
      .field("isMine", out.is_mine)
      .read(n);
}

json::Ordered write_json(const PendingInviteHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("groupId", v.group_id)
      .field("workspaceId", v.workspace_id)
      .field("member", v.member)
      .field("email", v.email)
      .field("timestampCreated", v.timestamp_created)
      .field("timestampUpdated", v.timestamp_updated)
      .field("isMine", v.is_mine)
      .done();
}

// ---- Groups and workspaces ------------------------------------------------------

Status read_json(Node n, GroupHighLevel& out) {
  return Struct("GroupHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("models", out.models)
      .field("agents", out.agents)
      .field("members", out.members)
      .field("pendingInvites", out.pending_invites)
      .field("tools", out.tools)
      .field("extensions", out.extensions)
      .field("artifacts", out.artifacts)
      .field("memberPermissions", out.member_permissions)
      .field("allowLocalMessageRetentionOnRemoval", out.allow_local_message_retention_on_removal)
      .defaults()
      .read(n);
}

json::Ordered write_json(const GroupHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("models", v.models)
      .field("agents", v.agents)
      .field("members", v.members)
      .field("pendingInvites", v.pending_invites)
      .field("tools", v.tools)
      .field("extensions", v.extensions)
      .field("artifacts", v.artifacts)
      .field("memberPermissions", v.member_permissions)
      .field("allowLocalMessageRetentionOnRemoval", v.allow_local_message_retention_on_removal)
      .done();
}

Status read_json(Node n, WorkspaceHighLevel& out) {
  return Struct("WorkspaceHighLevel")
      .field("id", out.id)
      .field("name", out.name)
      .field("groups", out.groups)
      .field("models", out.models)
      .field("agents", out.agents)
      .field("members", out.members)
      .field("pendingInvites", out.pending_invites)
      .field("tools", out.tools)
      .field("extensions", out.extensions)
      .field("artifacts", out.artifacts)
      .field("servers", out.servers)
      .field("roles", out.roles)
      .field("permissionDefinitions", out.permission_definitions)
      .field("currentUserPermissions", out.current_user_permissions)
      .field("activeArtifactEndpointId", out.active_artifact_endpoint_id)
      .defaults()
      .read(n);
}

json::Ordered write_json(const WorkspaceHighLevel& v) {
  return ObjectWriter()
      .field("id", v.id)
      .field("name", v.name)
      .field("groups", v.groups)
      .field("models", v.models)
      .field("agents", v.agents)
      .field("members", v.members)
      .field("pendingInvites", v.pending_invites)
      .field("tools", v.tools)
      .field("extensions", v.extensions)
      .field("artifacts", v.artifacts)
      .field("servers", v.servers)
      .field("roles", v.roles)
      .field("permissionDefinitions", v.permission_definitions)
      .field("currentUserPermissions", v.current_user_permissions)
      .field("activeArtifactEndpointId", v.active_artifact_endpoint_id)
      .done();
}

Status read_json(Node n, GetAvailableResourcesReplyHighLevel& out) {
  return Struct("GetAvailableResourcesReplyHighLevel")
      .field("workspaces", out.workspaces)
      .field("memberIdMapping", out.member_id_mapping)
      .field("modelIdMapping", out.model_id_mapping)
      .field("agentIdMapping", out.agent_id_mapping)
      .field("toolIdMapping", out.tool_id_mapping)
      .field("extensionIdMapping", out.extension_id_mapping)
      .field("artifactIdMapping", out.artifact_id_mapping)
      .field("serverIdMapping", out.server_id_mapping)
      .field("pendingInvites", out.pending_invites)
      .defaults()
      .read(n);
}

json::Ordered write_json(const GetAvailableResourcesReplyHighLevel& v) {
  return ObjectWriter()
      .field("workspaces", v.workspaces)
      .field("memberIdMapping", v.member_id_mapping)
      .field("modelIdMapping", v.model_id_mapping)
      .field("agentIdMapping", v.agent_id_mapping)
      .field("toolIdMapping", v.tool_id_mapping)
      .field("extensionIdMapping", v.extension_id_mapping)
      .field("artifactIdMapping", v.artifact_id_mapping)
      .field("serverIdMapping", v.server_id_mapping)
      .field("pendingInvites", v.pending_invites)
      .done();
}

}  // namespace olv::high_level_objects
