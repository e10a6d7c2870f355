/*
 * Defines the records that make up a resource snapshot and how each is laid out in JSON. Every
 * record pairs a kJsonForm, which gives its name, key spelling and whether missing fields take
 * defaults, with a fields() template that hands its members to a visitor one by one. Records nest
 * by value: the snapshot holds workspaces, these hold groups, and both hold full copies of models,
 * agents and the rest. Changing an entry in one of the snapshot's id maps therefore does not
 * change the copies in the workspaces. The functions declared at the end read and write the
 * records.
 */
#pragma once

// The interface's views of a dashboard's resources: plain records that own
// their data, built from the dashboard's replies (convert.h) and read back
// from a stored synchronisation state. Each lists its fields once
// (platform/json/fields.h): JSON keys are the field names in lower camel case
// ("safety_level" of ModelHighLevel excepted); the text form lists them in
// declaration order, the value form (json::to_value) in byte order.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "olv-objects/src/model.h"
#include "olv-objects/src/model_type.h"
#include "platform/json/fields.h"

namespace olv::high_level_objects {

// Ordered by key, so walking or writing a map goes through the ids in byte order and an id occurs
// once. Use find or contains to look something up: operator[] adds a default view for an id that
// is missing.
template <class V>
using IdMap = std::map<std::string, V>;

// ---- Resources ------------------------------------------------------------------

struct ModelHighLevel {
  std::string id;
  // Also the value a model gets when its JSON has no entry: {} is read as a local file at "./"
  // with no mmprojPath.
  objects::ModelDownloadEntry download_entry{objects::LocalFile{"./", std::nullopt}};
  std::string name;
  // May be empty or hold several types; their order is kept.
  std::vector<objects::ModelType> model_type;
  // Any JSON value is allowed. The empty object is what a model without settings is written with,
  // while an explicit null is kept as null.
  json::Value model_settings = json::Value::object();
  // The initial values here and below double as JSON defaults, so changing one changes how stored
  // snapshots with missing fields are read.
  std::string location = "local";
  std::string safety_level = "medium";

  // With defaults set, a missing field keeps its initial value and a short array is filled up the
  // same way. A field that is present with the wrong type is still an error.
  static constexpr json::Form kJsonForm{.name = "ModelHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // The order of these calls is the order of the written keys and the position of each element
    // in the array form, so moving a line changes both. Self may be const or not, which lets one
    // list serve reading and writing.
    f("id", r.id);
    f("download_entry", r.download_entry);
    f("name", r.name);
    f("model_type", r.model_type);
    f("model_settings", r.model_settings);
    f("location", r.location, json::key("location"));
    // The explicit key overrides the renaming, which would give "safetyLevel". Input that uses
    // that spelling is skipped as unknown and the level stays at its default.
    f("safety_level", r.safety_level, json::key("safety_level"));
  }

  // Compares the declared members, not the list in fields(). A member missing from that list would
  // be compared but not written.
  friend bool operator==(const ModelHighLevel&, const ModelHighLevel&) = default;
};

struct AgentHighLevel {
  std::string id;
  std::string name;
  std::string description;
  std::string instructions;
  // Read as a whole number from 0 to 4294967295; negative numbers, fractions and strings are
  // refused.
  std::uint32_t creativity = 0;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  // Tool ids, not resolved into views. One of them may name a tool that the snapshot does not
  // hold.
  std::vector<std::string> tools;

  // No defaults: a missing field is an error that names the first absent one in declaration order.
  // The initial values above only matter to code that builds the view itself.
  static constexpr json::Form kJsonForm{.name = "AgentHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("description", r.description);
    f("instructions", r.instructions);
    f("creativity", r.creativity);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("tools", r.tools);
  }

  friend bool operator==(const AgentHighLevel&, const AgentHighLevel&) = default;
};

struct ToolHighLevel {
  std::string id;
  std::string name;
  std::string description;
  std::string tool_type;
  // JSON kept as text. It is written as an escaped string, {"k":1} becoming "{\"k\":1}", and not
  // as a nested object, so reading the view does not check it.
  std::string config_json;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  // Each of the seven fields is required, so an array form with six elements is refused.
  static constexpr json::Form kJsonForm{.name = "ToolHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("description", r.description);
    f("tool_type", r.tool_type);
    f("config_json", r.config_json);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }

  friend bool operator==(const ToolHighLevel&, const ToolHighLevel&) = default;
};

struct ServerHighLevel {
  std::string id;
  std::string name;
  std::string address;
  // Written in plain form with the other fields unless the caller rewrites the keys. The same
  // server can sit in the snapshot's map and in a workspace, and each copy has its own key to
  // rewrite.
  std::string api_key;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;

  // No defaults, so a server without its apiKey, or with null there, is not read.
  static constexpr json::Form kJsonForm{.name = "ServerHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("address", r.address);
    f("api_key", r.api_key);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
  }

  friend bool operator==(const ServerHighLevel&, const ServerHighLevel&) = default;
};

struct ExtensionHighLevel {
  std::string id;            // the dashboard's record id (key of the extension map)
  std::string extension_id;  // the extension's own id
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string package_url;
  std::string payload_url;
  std::string payload_sha256;
  // Text, written as a string like any other field and not as nested JSON.
  std::string manifest_json;
  // Empty is written as null. On reading, null and a missing key both give empty.
  std::optional<std::string> artifact_id;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  bool auto_install = false;

  // Unlike agents, tools and servers, an extension can be read from {}: texts are empty, times are
  // 0 and auto_install is false.
  static constexpr json::Form kJsonForm{.name = "ExtensionHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("extension_id", r.extension_id);
    f("name", r.name);
    f("version", r.version);
    f("author", r.author);
    f("description", r.description);
    f("package_url", r.package_url);
    f("payload_url", r.payload_url);
    f("payload_sha256", r.payload_sha256);
    f("manifest_json", r.manifest_json);
    f("artifact_id", r.artifact_id);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("auto_install", r.auto_install);
  }

  friend bool operator==(const ExtensionHighLevel&, const ExtensionHighLevel&) = default;
};

// ---- Artifacts, roles, permissions ------------------------------------------------

struct ArtifactHighLevel {
  std::string id;
  std::string filename;
  std::string workspace_id;
  // Empty is written as null; a value that is present must be a string.
  std::optional<std::string> group_id;
  std::string user_id;
  // Covers the full unsigned 64-bit range, up to 18446744073709551615. Negative numbers, fractions
  // and quoted numbers fail to read.
  std::uint64_t file_size = 0;
  // Independent of file_size and is_complete as far as this record goes: nothing here checks that
  // the three agree.
  std::uint64_t uploaded_size = 0;
  std::string status;
  bool is_complete = false;
  std::string created_at;
  std::string object_key;
  std::optional<std::string> content_type;
  std::string artifact_endpoint_id;
  std::string artifact_endpoint_name;
  std::optional<std::string> resource_type;
  // Values are strings only, so {"a":1} is refused. An entry named "apiKey" is treated as a key
  // when keys are rewritten.
  std::map<std::string, std::string> metadata;

  static constexpr json::Form kJsonForm{.name = "ArtifactHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // With sixteen fields, several of them strings in a row, a changed order would put array
    // elements into the wrong members without a type error.
    f("id", r.id);
    f("filename", r.filename);
    f("workspace_id", r.workspace_id);
    f("group_id", r.group_id);
    f("user_id", r.user_id);
    f("file_size", r.file_size);
    f("uploaded_size", r.uploaded_size);
    f("status", r.status);
    f("is_complete", r.is_complete);
    f("created_at", r.created_at);
    f("object_key", r.object_key);
    f("content_type", r.content_type);
    f("artifact_endpoint_id", r.artifact_endpoint_id);
    f("artifact_endpoint_name", r.artifact_endpoint_name);
    f("resource_type", r.resource_type);
    f("metadata", r.metadata);
  }

  friend bool operator==(const ArtifactHighLevel&, const ArtifactHighLevel&) = default;
};

struct RoleHighLevel {
  std::string id;
  std::string name;
  // Plain names in the order given. Unknown names and repeats are kept, so code that looks for a
  // permission must not expect a fixed set.
  std::vector<std::string> permissions;
  std::vector<std::string> members;  // user ids, not resolved

  static constexpr json::Form kJsonForm{.name = "RoleHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("permissions", r.permissions);
    f("members", r.members);
  }

  friend bool operator==(const RoleHighLevel&, const RoleHighLevel&) = default;
};

struct PermissionDefinitionHighLevel {
  std::string id;
  std::string label;
  std::string description;

  // The name given here is the one used in failure texts, as in "expected struct
  // PermissionDefinitionHighLevel".
  static constexpr json::Form kJsonForm{.name = "PermissionDefinitionHighLevel",
                                        .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("label", r.label);
    f("description", r.description);
  }

  friend bool operator==(const PermissionDefinitionHighLevel&, const PermissionDefinitionHighLevel&) = default;
};

struct GroupMemberPermissionsHighLevel {
  // Just the id, with no member view attached. Its key is "userId"; "user_id" in the input is
  // skipped.
  std::string user_id;
  std::vector<std::string> permissions;

  // With defaults, ["u"] is enough: it gives user "u" with no permissions.
  static constexpr json::Form kJsonForm{.name = "GroupMemberPermissionsHighLevel",
                                        .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("user_id", r.user_id);
    f("permissions", r.permissions);
  }

  friend bool operator==(const GroupMemberPermissionsHighLevel&, const GroupMemberPermissionsHighLevel&) = default;
};

// ---- Members, users, invitations ------------------------------------------------

struct MemberHighLevel {
  // The id from the member's own record. It can differ from the key the member is stored under in
  // the id map, so do not use it for lookups there.
  std::string id;
  std::string username;
  std::string email;
  std::string full_name;

  // All four fields are required, wherever the member appears: one without a username also fails
  // the invitation that contains it.
  static constexpr json::Form kJsonForm{.name = "MemberHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("username", r.username);
    f("email", r.email);
    f("full_name", r.full_name);
  }

  friend bool operator==(const MemberHighLevel&, const MemberHighLevel&) = default;
};

// Only written (the user information command's answer).
struct UserInfoHighLevel {
  std::string id;
  std::string username;
  std::string email;
  bool is_activated = false;

  // Names the form for writing and for the type table. There is no read_json for this view at the
  // end of the header.
  static constexpr json::Form kJsonForm{.name = "UserInfoHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("username", r.username);
    f("email", r.email);
    f("is_activated", r.is_activated);
  }

  friend bool operator==(const UserInfoHighLevel&, const UserInfoHighLevel&) = default;
};

struct PendingInviteHighLevel {
  std::string id;
  std::optional<std::string> group_id;
  std::string workspace_id;
  // Set when the invitation names a user. Conversion fails if that user is not in the member map,
  // so an empty member means that none was named.
  std::optional<MemberHighLevel> member;
  std::optional<std::string> email;
  std::uint64_t timestamp_created = 0;
  std::uint64_t timestamp_updated = 0;
  // Required in JSON in spite of its initial value, because the form below has no defaults.
  bool is_mine = false;

  // Only the optional fields (group, member and email) may be left out; they are read as empty and
  // written as null.
  static constexpr json::Form kJsonForm{.name = "PendingInviteHighLevel", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("group_id", r.group_id);
    f("workspace_id", r.workspace_id);
    f("member", r.member);
    f("email", r.email);
    f("timestamp_created", r.timestamp_created);
    f("timestamp_updated", r.timestamp_updated);
    f("is_mine", r.is_mine);
  }

  friend bool operator==(const PendingInviteHighLevel&, const PendingInviteHighLevel&) = default;
};

// ---- Groups and workspaces ------------------------------------------------------

struct GroupHighLevel {
  std::string id;
  std::string name;
  // Copies, in the order of the ids that were listed and with repeats kept. The same model can
  // also be in the workspace and in the id map, so a change meant for all of them has to be made
  // in each.
  std::vector<ModelHighLevel> models;
  std::vector<AgentHighLevel> agents;
  std::vector<MemberHighLevel> members;
  // Left empty when the view is converted from a reply, as is the artifact list below. Both can
  // still be filled when a stored snapshot is read.
  std::vector<PendingInviteHighLevel> pending_invites;
  std::vector<ToolHighLevel> tools;
  std::vector<ExtensionHighLevel> extensions;
  std::vector<ArtifactHighLevel> artifacts;
  // Refers to users by id, so an entry can name someone who is not in the members list above.
  std::vector<GroupMemberPermissionsHighLevel> member_permissions;
  bool allow_local_message_retention_on_removal = false;

  // A group read from {} is valid and has empty lists, but null in place of a list is an error.
  static constexpr json::Form kJsonForm{.name = "GroupHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("id", r.id);
    f("name", r.name);
    f("models", r.models);
    f("agents", r.agents);
    f("members", r.members);
    f("pending_invites", r.pending_invites);
    f("tools", r.tools);
    f("extensions", r.extensions);
    f("artifacts", r.artifacts);
    f("member_permissions", r.member_permissions);
    f("allow_local_message_retention_on_removal", r.allow_local_message_retention_on_removal);
  }

  friend bool operator==(const GroupHighLevel&, const GroupHighLevel&) = default;
};

struct WorkspaceHighLevel {
  std::string id;
  std::string name;
  // Groups are held by value, each with its own copies of its resources, so copying a workspace
  // copies the whole tree below it.
  std::vector<GroupHighLevel> groups;
  std::vector<ModelHighLevel> models;
  std::vector<AgentHighLevel> agents;
  std::vector<MemberHighLevel> members;
  // Empty after conversion from a reply: the converted invitations go to the snapshot's own list
  // instead.
  std::vector<PendingInviteHighLevel> pending_invites;
  std::vector<ToolHighLevel> tools;
  std::vector<ExtensionHighLevel> extensions;
  std::vector<ArtifactHighLevel> artifacts;
  // Only workspaces have servers; the group view has no such list.
  std::vector<ServerHighLevel> servers;
  std::vector<RoleHighLevel> roles;
  std::vector<PermissionDefinitionHighLevel> permission_definitions;
  // Permission names as plain text, kept as received.
  std::vector<std::string> current_user_permissions;
  std::string active_artifact_endpoint_id;

  static constexpr json::Form kJsonForm{.name = "WorkspaceHighLevel", .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    // Fifteen fields, and the type metadata test counts them. A member added above also needs a
    // line here, or it is neither written nor read back.
    f("id", r.id);
    f("name", r.name);
    f("groups", r.groups);
    f("models", r.models);
    f("agents", r.agents);
    f("members", r.members);
    f("pending_invites", r.pending_invites);
    f("tools", r.tools);
    f("extensions", r.extensions);
    f("artifacts", r.artifacts);
    f("servers", r.servers);
    f("roles", r.roles);
    f("permission_definitions", r.permission_definitions);
    f("current_user_permissions", r.current_user_permissions);
    f("active_artifact_endpoint_id", r.active_artifact_endpoint_id);
  }

  friend bool operator==(const WorkspaceHighLevel&, const WorkspaceHighLevel&) = default;
};

// The resource snapshot.
struct GetAvailableResourcesReplyHighLevel {
  // Already resolved: showing a workspace needs no lookup in the maps below.
  std::vector<WorkspaceHighLevel> workspaces;
  // Keyed by the ids used in the reply's lists. The lists were resolved through these maps, and
  // the maps stay in the snapshot for lookups by id.
  IdMap<MemberHighLevel> member_id_mapping;
  IdMap<ModelHighLevel> model_id_mapping;
  IdMap<AgentHighLevel> agent_id_mapping;
  IdMap<ToolHighLevel> tool_id_mapping;
  IdMap<ExtensionHighLevel> extension_id_mapping;
  // Stays empty when the snapshot is converted from a reply, but is kept when a stored one is
  // read.
  IdMap<ArtifactHighLevel> artifact_id_mapping;
  IdMap<ServerHighLevel> server_id_mapping;
  // Invitations for all workspaces together. Each carries its workspace_id, which tells them
  // apart.
  std::vector<PendingInviteHighLevel> pending_invites;

  // With defaults, a stored state that lacks some of the maps can still be read; those come out
  // empty.
  static constexpr json::Form kJsonForm{.name = "GetAvailableResourcesReplyHighLevel",
                                        .rename = json::camel_case, .defaults = true};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("workspaces", r.workspaces);
    f("member_id_mapping", r.member_id_mapping);
    f("model_id_mapping", r.model_id_mapping);
    f("agent_id_mapping", r.agent_id_mapping);
    f("tool_id_mapping", r.tool_id_mapping);
    f("extension_id_mapping", r.extension_id_mapping);
    f("artifact_id_mapping", r.artifact_id_mapping);
    f("server_id_mapping", r.server_id_mapping);
    f("pending_invites", r.pending_invites);
  }

  // Compares the full depth of the snapshot, including each copied view, so the cost grows with
  // everything it holds.
  friend bool operator==(const GetAvailableResourcesReplyHighLevel&,
                         const GetAvailableResourcesReplyHighLevel&) = default;
};

// Declares one pair of plain functions per view, so code that includes this header can read and
// write views without their bodies. They sit in the views' own namespace, where argument-dependent
// lookup finds them.
#define OLV_HIGH_LEVEL_VIEW(T)                \
  json::Status read_json(json::Node n, T& out); \
  json::Ordered write_json(const T& v);
// A new view that is read and written needs a line in this list. The user information view is not
// in it and gets only a write_json below.
OLV_HIGH_LEVEL_VIEW(ModelHighLevel)
OLV_HIGH_LEVEL_VIEW(AgentHighLevel)
OLV_HIGH_LEVEL_VIEW(ToolHighLevel)
OLV_HIGH_LEVEL_VIEW(ServerHighLevel)
OLV_HIGH_LEVEL_VIEW(ExtensionHighLevel)
OLV_HIGH_LEVEL_VIEW(ArtifactHighLevel)
OLV_HIGH_LEVEL_VIEW(RoleHighLevel)
OLV_HIGH_LEVEL_VIEW(PermissionDefinitionHighLevel)
OLV_HIGH_LEVEL_VIEW(GroupMemberPermissionsHighLevel)
OLV_HIGH_LEVEL_VIEW(MemberHighLevel)
OLV_HIGH_LEVEL_VIEW(PendingInviteHighLevel)
OLV_HIGH_LEVEL_VIEW(GroupHighLevel)
OLV_HIGH_LEVEL_VIEW(WorkspaceHighLevel)
OLV_HIGH_LEVEL_VIEW(GetAvailableResourcesReplyHighLevel)
#undef OLV_HIGH_LEVEL_VIEW
json::Ordered write_json(const UserInfoHighLevel& v);

}  // namespace olv::high_level_objects
