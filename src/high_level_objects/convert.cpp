#include "src/high_level_objects/convert.h"

#include <fmt/format.h>

#include "platform/json/format.h"
#include "platform/json/parse.h"
#include "src/utils/model_obj_ext.h"

namespace olv::high_level_objects {

namespace {

template <class V>
std::vector<V> resolve(const std::vector<std::string>& ids, const IdMap<V>& map) {
  std::vector<V> out;
  if (ids.empty() || map.empty()) return out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    if (auto it = map.find(id); it != map.end()) out.push_back(it->second);
  }
  return out;
}

template <class To, class From, class F>
std::vector<To> each(const std::vector<From>& from, F convert) {
  std::vector<To> out;
  out.reserve(from.size());
  for (const auto& item : from) out.push_back(convert(item));
  return out;
}

std::expected<objects::ModelType, std::string> model_type_of(const std::string& text) {
  using objects::ModelType;
  for (ModelType t : {ModelType::ChatLlm, ModelType::Text2Video, ModelType::Text2Image, ModelType::TextEmbedding,
                      ModelType::Other}) {
    if (objects::word(t) == text) return t;
  }
  return std::unexpected(fmt::format("unknown model type {}", json::debug_quoted(text)));
}

GroupHighLevel to_high_level_group(const olv_dashboard::Group& g, const IdMaps& maps) {
  GroupHighLevel out;
  out.models = resolve(g.models, maps.models);
  out.agents = resolve(g.agents, maps.agents);
  out.members = resolve(g.members, maps.members);
  out.tools = resolve(g.tools, maps.tools);
  out.extensions = resolve(g.extensions, maps.extensions);
  out.id = g.id;
  out.name = g.name;
  out.member_permissions = each<GroupMemberPermissionsHighLevel>(g.member_permissions,
                                                                 to_high_level_group_member_permissions);
  out.allow_local_message_retention_on_removal = g.allow_local_message_retention_on_removal;
  return out;
}

}  // namespace

MemberHighLevel to_high_level_member(const olv_dashboard::Member& m) {
  return MemberHighLevel{m.id, m.username, m.email, m.full_name};
}

std::expected<ModelHighLevel, std::string> to_high_level_model(const olv_dashboard::ModelObject& m, std::string id) {
  ModelHighLevel out;
  auto entry = utils::to_model_download_entry(m);
  if (!entry) return std::unexpected("can't decode model entry: " + entry.error());
  out.download_entry = std::move(*entry);
  out.name = m.name;
  out.model_type.reserve(m.model_type.size());
  for (const auto& text : m.model_type) {
    auto t = model_type_of(text);
    if (!t) return std::unexpected(t.error());
    out.model_type.push_back(*t);
  }
  auto settings = json::parse(m.extra_settings_json);
  if (!settings) return std::unexpected("extra_settings_json should be valid json!: " + settings.error().message());
  out.model_settings = std::move(*settings);
  out.location = m.location;
  out.safety_level = m.safety_level;
  out.id = std::move(id);
  return out;
}

AgentHighLevel to_high_level_agent(const olv_dashboard::AgentObject& a, std::string id) {
  return AgentHighLevel{std::move(id), a.name, a.description, a.instructions, a.creativity,
                        a.timestamp_created, a.timestamp_updated, a.tools};
}

ToolHighLevel to_high_level_tool(const olv_dashboard::ToolObject& t, std::string id) {
  return ToolHighLevel{std::move(id), t.name, t.description, t.tool_type,
                       t.config_json, t.timestamp_created, t.timestamp_updated};
}

ServerHighLevel to_high_level_server(const olv_dashboard::ServerObject& s, std::string id) {
  return ServerHighLevel{std::move(id), s.name, s.address, s.api_key, s.timestamp_created, s.timestamp_updated};
}

ExtensionHighLevel to_high_level_extension(const olv_dashboard::ExtensionObject& e, std::string id) {
  return ExtensionHighLevel{std::move(id),    e.extension_id,    e.name,         e.version,
                            e.author,         e.description,     e.package_url,  e.payload_url,
                            e.payload_sha256, e.manifest_json,   e.artifact_id,  e.timestamp_created,
                            e.timestamp_updated, e.auto_install};
}

RoleHighLevel to_high_level_role(const olv_dashboard::Role& r) {
  return RoleHighLevel{r.id, r.name, r.permissions, r.members};
}

PermissionDefinitionHighLevel to_high_level_permission_definition(const olv_dashboard::PermissionDefinition& p) {
  return PermissionDefinitionHighLevel{p.id, p.label, p.description};
}

GroupMemberPermissionsHighLevel to_high_level_group_member_permissions(
    const olv_dashboard::GroupMemberPermissions& p) {
  return GroupMemberPermissionsHighLevel{p.user_id, p.permissions};
}

WorkspaceHighLevel to_high_level_workspace(const olv_dashboard::Workspace& w, const IdMaps& maps) {
  WorkspaceHighLevel out;
  out.groups.reserve(w.groups.size());
  for (const auto& g : w.groups) out.groups.push_back(to_high_level_group(g, maps));
  out.models = resolve(w.models, maps.models);
  out.agents = resolve(w.agents, maps.agents);
  out.members = resolve(w.members, maps.members);
  out.tools = resolve(w.tools, maps.tools);
  out.servers = resolve(w.servers, maps.servers);
  out.extensions = resolve(w.extensions, maps.extensions);
  out.id = w.id;
  out.name = w.name;
  out.roles = each<RoleHighLevel>(w.roles, to_high_level_role);
  out.permission_definitions =
      each<PermissionDefinitionHighLevel>(w.permission_definitions, to_high_level_permission_definition);
  out.current_user_permissions = w.current_user_permissions;
  out.active_artifact_endpoint_id = w.active_artifact_endpoint_id;
  return out;
}

std::string member_listing(const IdMap<MemberHighLevel>& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, m] : members) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}: MemberHighLevel {{ id: {}, username: {}, email: {}, full_name: {} }}",
                       json::debug_quoted(key), json::debug_quoted(m.id), json::debug_quoted(m.username),
                       json::debug_quoted(m.email), json::debug_quoted(m.full_name));
  }
  return out + "}";
}

std::expected<PendingInviteHighLevel, std::string> to_high_level_pending_invite(
    const olv_dashboard::PendingInvite& p, const IdMap<MemberHighLevel>& members) {
  PendingInviteHighLevel out;
  out.id = p.id;
  out.group_id = p.group_id;
  out.workspace_id = p.workspace_id;
  if (p.user_id) {
    auto it = members.find(*p.user_id);
    if (it == members.end())
      return std::unexpected(
          fmt::format("member {} should exist in id mapping! Has: {}", *p.user_id, member_listing(members)));
    out.member = it->second;
  }
  out.email = p.email;
  out.timestamp_created = p.timestamp_created;
  out.timestamp_updated = p.timestamp_updated;
  out.is_mine = p.is_mine;
  return out;
}

std::expected<GetAvailableResourcesReplyHighLevel, std::string> to_high_level(
    const olv_dashboard::GetAvailableResourcesReply& reply) {
  GetAvailableResourcesReplyHighLevel out;
  for (const auto& [key, m] : reply.member_id_mapping) out.member_id_mapping.emplace(key, to_high_level_member(m));
  for (const auto& [key, m] : reply.model_id_mapping) {
    auto model = to_high_level_model(m, key);
    if (!model) return std::unexpected(model.error());
    out.model_id_mapping.emplace(key, std::move(*model));
  }
  for (const auto& [key, a] : reply.agent_id_mapping) out.agent_id_mapping.emplace(key, to_high_level_agent(a, key));
  for (const auto& [key, t] : reply.tool_id_mapping) out.tool_id_mapping.emplace(key, to_high_level_tool(t, key));
  for (const auto& [key, s] : reply.server_id_mapping)
    out.server_id_mapping.emplace(key, to_high_level_server(s, key));
  for (const auto& [key, e] : reply.extension_id_mapping)
    out.extension_id_mapping.emplace(key, to_high_level_extension(e, key));
  const IdMaps maps{out.member_id_mapping, out.model_id_mapping,     out.agent_id_mapping,
                    out.tool_id_mapping,   out.extension_id_mapping, out.server_id_mapping};
  out.workspaces.reserve(reply.workspaces.size());
  for (const auto& w : reply.workspaces) out.workspaces.push_back(to_high_level_workspace(w, maps));
  out.pending_invites.reserve(reply.pending_invites.size());
  for (const auto& p : reply.pending_invites) {
    auto invite = to_high_level_pending_invite(p, out.member_id_mapping);
    if (!invite) return std::unexpected(invite.error());
    out.pending_invites.push_back(std::move(*invite));
  }
  return out;
}

}  // namespace olv::high_level_objects
