/*
 * Turns the dashboard's messages into high-level views in which lists of ids become the objects
 * they name. to_high_level drives it: it first fills one map per kind of object, then passes the
 * maps to the workspaces, which pass them on to their groups, and checks the pending invites
 * against the members. The maps must be complete before that, since an id is looked up only once.
 * Fields that match by name are copied by by_name, the others are filled in one by one. Models and
 * invites can fail to convert; an id in a list that matches nothing is dropped.
 */
#include "src/high_level_objects/convert.h"

#include <fmt/format.h>

#include "platform/json/format.h"
#include "platform/json/parse.h"
#include "src/utils/model_obj_ext.h"

namespace olv::high_level_objects {

namespace {

// Keeps the order and the duplicates of the ids and skips unknown ones without an error: with only
// "a" and "b" in the map, the ids b, x, a, b give b, a, b. The result can therefore be shorter
// than the list of ids.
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

// The caller names To, which cannot be deduced because it appears only in the return type.
template <class To, class From, class F>
std::vector<To> each(const std::vector<From>& from, F convert) {
  std::vector<To> out;
  out.reserve(from.size());
  for (const auto& item : from) out.push_back(convert(item));
  return out;
}

// Compares the text exactly with the word JSON uses for each listed type. A type missing from this
// list is refused as unknown, so a new enum value has to be added here too.
std::expected<objects::ModelType, std::string> model_type_of(const std::string& text) {
  using objects::ModelType;
  for (ModelType t : {ModelType::ChatLlm, ModelType::Text2Video, ModelType::Text2Image, ModelType::TextEmbedding,
                      ModelType::Other}) {
    if (json::word(t) == text) return t;
  }
  return std::unexpected(fmt::format("unknown model type {}", json::debug_quoted(text)));
}

// The fields of a view that the message holds under the same name and of the
// same kind.
template <class View, class Message>
View by_name(const Message& m) {
  // Whatever assign_by_name finds no match for keeps the view's default, so callers must fill
  // those fields themselves.
  View out;
  json::assign_by_name(out, m);
  return out;
}

// As by_name, for a message without an id of its own: the key it is listed
// under is the view's id.
template <class View, class Message>
View keyed(const Message& m, std::string id) {
  View out = by_name<View>(m);
  out.id = std::move(id);
  return out;
}

GroupHighLevel to_high_level_group(const olv_dashboard::Group& g, const IdMaps& maps) {
  auto out = by_name<GroupHighLevel>(g);
  // The message lists ids where the view holds objects, so these lists are resolved one by one.
  // The lookup uses the maps of the whole reply, not the workspace's own lists: a group can hold a
  // model that its workspace does not list.
  out.models = resolve(g.models, maps.models);
  out.agents = resolve(g.agents, maps.agents);
  out.members = resolve(g.members, maps.members);
  out.tools = resolve(g.tools, maps.tools);
  out.extensions = resolve(g.extensions, maps.extensions);
  out.member_permissions = each<GroupMemberPermissionsHighLevel>(g.member_permissions,
                                                                 to_high_level_group_member_permissions);
  return out;
}

}  // namespace

MemberHighLevel to_high_level_member(const olv_dashboard::Member& m) { return by_name<MemberHighLevel>(m); }

// Stops at the first failure, in the order download entry, model types, extra settings, and then
// returns no model at all. One unknown type among several is enough to refuse it.
std::expected<ModelHighLevel, std::string> to_high_level_model(const olv_dashboard::ModelObject& m, std::string id) {
  auto out = keyed<ModelHighLevel>(m, std::move(id));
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
  // The settings arrive as JSON text inside the message. Only parsing is checked here, not which
  // keys or values they hold.
  auto settings = json::parse(m.extra_settings_json);
  if (!settings) return std::unexpected("extra_settings_json should be valid json!: " + settings.error().message());
  out.model_settings = std::move(*settings);
  return out;
}

AgentHighLevel to_high_level_agent(const olv_dashboard::AgentObject& a, std::string id) {
  return keyed<AgentHighLevel>(a, std::move(id));
}

ToolHighLevel to_high_level_tool(const olv_dashboard::ToolObject& t, std::string id) {
  return keyed<ToolHighLevel>(t, std::move(id));
}

ServerHighLevel to_high_level_server(const olv_dashboard::ServerObject& s, std::string id) {
  return keyed<ServerHighLevel>(s, std::move(id));
}

ExtensionHighLevel to_high_level_extension(const olv_dashboard::ExtensionObject& e, std::string id) {
  return keyed<ExtensionHighLevel>(e, std::move(id));
}

RoleHighLevel to_high_level_role(const olv_dashboard::Role& r) { return by_name<RoleHighLevel>(r); }

PermissionDefinitionHighLevel to_high_level_permission_definition(const olv_dashboard::PermissionDefinition& p) {
  return by_name<PermissionDefinitionHighLevel>(p);
}

GroupMemberPermissionsHighLevel to_high_level_group_member_permissions(
    const olv_dashboard::GroupMemberPermissions& p) {
  return by_name<GroupMemberPermissionsHighLevel>(p);
}

// The groups get the same maps as the workspace, so an id resolves to equal objects at both
// levels.
WorkspaceHighLevel to_high_level_workspace(const olv_dashboard::Workspace& w, const IdMaps& maps) {
  auto out = by_name<WorkspaceHighLevel>(w);
  out.groups.reserve(w.groups.size());
  for (const auto& g : w.groups) out.groups.push_back(to_high_level_group(g, maps));
  out.models = resolve(w.models, maps.models);
  out.agents = resolve(w.agents, maps.agents);
  out.members = resolve(w.members, maps.members);
  out.tools = resolve(w.tools, maps.tools);
  out.servers = resolve(w.servers, maps.servers);
  out.extensions = resolve(w.extensions, maps.extensions);
  out.roles = each<RoleHighLevel>(w.roles, to_high_level_role);
  out.permission_definitions =
      each<PermissionDefinitionHighLevel>(w.permission_definitions, to_high_level_permission_definition);
  return out;
}

// Text for the error about an unknown member. An empty map gives {}, and a key k whose member has
// the fields a and b gives {"k": MemberHighLevel { a: "x", b: "y" }}. The visitor takes strings,
// so a field of another type in MemberHighLevel needs a change here.
std::string member_listing(const IdMap<MemberHighLevel>& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, m] : members) {
    if (!first) out += ", ";
    first = false;
    out += json::debug_quoted(key) + ": MemberHighLevel {";
    // A space before the first field, a comma and a space before the later ones.
    const char* separator = " ";
    MemberHighLevel::fields(m, [&](std::string_view name, const std::string& value) {
      out.append(separator).append(name).append(": ").append(json::debug_quoted(value));
      separator = ", ";
    });
    out += " }";
  }
  return out + "}";
}

std::expected<PendingInviteHighLevel, std::string> to_high_level_pending_invite(
    const olv_dashboard::PendingInvite& p, const IdMap<MemberHighLevel>& members) {
  auto out = by_name<PendingInviteHighLevel>(p);
  // An invite without a user id is valid and leaves the member at its default. An id that is given
  // must be known: unlike in resolve, a miss is an error.
  if (p.user_id) {
    auto it = members.find(*p.user_id);
    if (it == members.end())
      return std::unexpected(
          fmt::format("member {} should exist in id mapping! Has: {}", *p.user_id, member_listing(members)));
    out.member = it->second;
  }
  return out;
}

// skipped_models decides what a model that cannot be converted does. When null, it fails the whole
// reply; otherwise a message is appended to the list, which is not cleared first, and the model is
// left out.
std::expected<GetAvailableResourcesReplyHighLevel, std::string> to_high_level(
    const olv_dashboard::GetAvailableResourcesReply& reply, std::vector<std::string>* skipped_models) {
  GetAvailableResourcesReplyHighLevel out;
  for (const auto& [key, m] : reply.member_id_mapping) out.member_id_mapping.emplace(key, to_high_level_member(m));
  for (const auto& [key, m] : reply.model_id_mapping) {
    auto model = to_high_level_model(m, key);
    // A skipped model never enters the map, so resolve later drops its id from the workspaces and
    // groups without a further message.
    if (!model && skipped_models) {
      skipped_models->push_back(fmt::format("model {}: {}", json::debug_quoted(key), model.error()));
      continue;
    }
    if (!model) return std::unexpected(model.error());
    out.model_id_mapping.emplace(key, std::move(*model));
  }
  for (const auto& [key, a] : reply.agent_id_mapping) out.agent_id_mapping.emplace(key, to_high_level_agent(a, key));
  for (const auto& [key, t] : reply.tool_id_mapping) out.tool_id_mapping.emplace(key, to_high_level_tool(t, key));
  for (const auto& [key, s] : reply.server_id_mapping)
    out.server_id_mapping.emplace(key, to_high_level_server(s, key));
  for (const auto& [key, e] : reply.extension_id_mapping)
    out.extension_id_mapping.emplace(key, to_high_level_extension(e, key));
  // Made only now that the maps are filled. The initializers go by position, with extensions ahead
  // of servers, unlike the loops above.
  const IdMaps maps{out.member_id_mapping, out.model_id_mapping,     out.agent_id_mapping,
                    out.tool_id_mapping,   out.extension_id_mapping, out.server_id_mapping};
  out.workspaces.reserve(reply.workspaces.size());
  for (const auto& w : reply.workspaces) out.workspaces.push_back(to_high_level_workspace(w, maps));
  out.pending_invites.reserve(reply.pending_invites.size());
  for (const auto& p : reply.pending_invites) {
    auto invite = to_high_level_pending_invite(p, out.member_id_mapping);
    // Skipping covers models only: one invite that names an unknown member fails the whole reply,
    // even when skipped_models is given.
    if (!invite) return std::unexpected(invite.error());
    out.pending_invites.push_back(std::move(*invite));
  }
  return out;
}

}  // namespace olv::high_level_objects
