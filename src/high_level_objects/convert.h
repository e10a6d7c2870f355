#pragma once

// The dashboard's replies turned into the interface's views: every id a
// workspace or group lists is resolved into a full copy of the view it names
// (ids the maps lack are dropped), models are decoded and checked, and the
// snapshot's invitations are given their members. The converters log
// nothing; their callers decide what the user sees.

#include <expected>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "src/high_level_objects/views.h"

namespace olv::high_level_objects {

MemberHighLevel to_high_level_member(const olv_dashboard::Member& m);
std::expected<ModelHighLevel, std::string> to_high_level_model(const olv_dashboard::ModelObject& m, std::string id);
AgentHighLevel to_high_level_agent(const olv_dashboard::AgentObject& a, std::string id);
ToolHighLevel to_high_level_tool(const olv_dashboard::ToolObject& t, std::string id);
ServerHighLevel to_high_level_server(const olv_dashboard::ServerObject& s, std::string id);
ExtensionHighLevel to_high_level_extension(const olv_dashboard::ExtensionObject& e, std::string id);
RoleHighLevel to_high_level_role(const olv_dashboard::Role& r);
PermissionDefinitionHighLevel to_high_level_permission_definition(const olv_dashboard::PermissionDefinition& p);
GroupMemberPermissionsHighLevel to_high_level_group_member_permissions(
    const olv_dashboard::GroupMemberPermissions& p);

// The id maps a workspace's lists are resolved through.
struct IdMaps {
  const IdMap<MemberHighLevel>& members;
  const IdMap<ModelHighLevel>& models;
  const IdMap<AgentHighLevel>& agents;
  const IdMap<ToolHighLevel>& tools;
  const IdMap<ExtensionHighLevel>& extensions;
  const IdMap<ServerHighLevel>& servers;
};

// Never fails; invitation and artifact lists stay empty.
WorkspaceHighLevel to_high_level_workspace(const olv_dashboard::Workspace& w, const IdMaps& maps);

// Fails with "member {} should exist in id mapping! Has: {}" when the user id
// is not in the map.
std::expected<PendingInviteHighLevel, std::string> to_high_level_pending_invite(
    const olv_dashboard::PendingInvite& p, const IdMap<MemberHighLevel>& members);

// The whole reply; the first failing model or invitation is the error. With
// `skipped_models`, a model that cannot be converted is left out instead and
// its failure added there (the lists that name it then skip it, as they skip
// any id missing from the map).
std::expected<GetAvailableResourcesReplyHighLevel, std::string> to_high_level(
    const olv_dashboard::GetAvailableResourcesReply& reply, std::vector<std::string>* skipped_models = nullptr);

// {"k": MemberHighLevel { id: "..", username: "..", email: "..", full_name: ".." }, ...}
std::string member_listing(const IdMap<MemberHighLevel>& members);

}  // namespace olv::high_level_objects
