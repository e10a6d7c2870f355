#include <fmt/format.h>

#include "olv_dashboard/proto/status_text.h"
#include "platform/json/format.h"
#include "platform/log/log.h"
#include "src/dashboard_commands/client_holder.h"
#include "src/dashboard_commands/command_frame.h"
#include "src/dashboard_commands/commands.h"
#include "src/dashboard_commands/sync_and_save.h"
#include "src/high_level_objects/convert.h"
#include "src/high_level_objects/views_text.h"
#include "src/secrets_manager/bundle_key.h"

namespace olv::dashboard_commands {

namespace hlo = high_level_objects;

namespace {

using Rejection = json::Ordered;  // a string or an object, as the command rejects

std::string dq(std::string_view s) { return json::debug_quoted(s); }

std::string string_list(const std::vector<std::string>& items, std::string_view indent) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& item : items) out += fmt::format("{}    {},\n", indent, dq(item));
  return out + std::string(indent) + "]";
}

// The reply's map as a multi-line listing, every field of each message. A
// model's download entry is shown as its size only: it may hold an API key.
std::string listing(const std::unordered_map<std::string, olv_dashboard::ModelObject>& map) {
  if (map.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [key, m] : map) {
    out += fmt::format(
        "    {}: ModelObject {{\n        name: {},\n        model_type: {},\n        entry: <{} bytes>,\n"
        "        extra_settings_json: {},\n        location: {},\n        safety_level: {},\n    }},\n",
        dq(key), dq(m.name), string_list(m.model_type, "        "), m.entry.size(),
        dq(m.extra_settings_json), dq(m.location), dq(m.safety_level));
  }
  return out + "}";
}

std::string listing(const std::unordered_map<std::string, olv_dashboard::AgentObject>& map) {
  if (map.empty()) return "{}";
  std::string out = "{\n";
  for (const auto& [key, a] : map) {
    out += fmt::format(
        "    {}: AgentObject {{\n        name: {},\n        description: {},\n        instructions: {},\n"
        "        creativity: {},\n        timestamp_created: {},\n        timestamp_updated: {},\n"
        "        tools: {},\n    }},\n",
        dq(key), dq(a.name), dq(a.description), dq(a.instructions), a.creativity,
        a.timestamp_created, a.timestamp_updated, string_list(a.tools, "        "));
  }
  return out + "}";
}

// The reply converted strictly: members, models and agents a list names must
// exist; invitations are attached to their workspaces and groups too.
class StrictConversion {
 public:
  explicit StrictConversion(const olv_dashboard::GetAvailableResourcesReply& r) : r_(r) {
    for (const auto& [key, m] : r.member_id_mapping) members_.emplace(key, hlo::to_high_level_member(m));
  }

  std::expected<hlo::GetAvailableResourcesReplyHighLevel, Rejection> run() {
    hlo::GetAvailableResourcesReplyHighLevel out;
    for (const auto& w : r_.workspaces) {
      auto view = workspace(w);
      if (!view) return std::unexpected(view.error());
      out.workspaces.push_back(std::move(*view));
    }
    auto maps = hlo::to_high_level(olv_dashboard::GetAvailableResourcesReply{
        {}, r_.member_id_mapping, r_.model_id_mapping, r_.agent_id_mapping, r_.pending_invites,
        r_.tool_id_mapping, r_.server_id_mapping, r_.extension_id_mapping});
    if (!maps) {
      if (maps.error().starts_with("member ")) return std::unexpected(invite_failure(maps.error()));
      return std::unexpected(Rejection(maps.error()));
    }
    maps->workspaces = std::move(out.workspaces);
    return std::move(*maps);
  }

 private:
  static Rejection invite_failure(const std::string& message) {
    return answer_object({{"status", "error"},
                          {"error", "high_level_error"},
                          {"message", "to_high_level_pending_invite error: " + message}});
  }

  std::expected<std::vector<hlo::PendingInviteHighLevel>, Rejection> invites(const std::string& workspace_id,
                                                                          const std::string* group_id) {
    std::vector<hlo::PendingInviteHighLevel> out;
    for (const auto& p : r_.pending_invites) {
      if (p.workspace_id != workspace_id) continue;
      if (group_id && (!p.group_id || *p.group_id != *group_id)) continue;
      auto invite = hlo::to_high_level_pending_invite(p, members_);
      if (!invite) return std::unexpected(invite_failure(invite.error()));
      out.push_back(std::move(*invite));
    }
    return out;
  }

  std::expected<void, Rejection> required(const std::vector<std::string>& member_ids,
                                        const std::vector<std::string>& model_ids,
                                        const std::vector<std::string>& agent_ids, auto& view) {
    for (const auto& id : member_ids) {
      auto it = r_.member_id_mapping.find(id);
      if (it == r_.member_id_mapping.end()) return std::unexpected(Rejection("member should exist in id mapping!"));
      view.members.push_back(hlo::to_high_level_member(it->second));
    }
    for (const auto& id : model_ids) {
      auto it = r_.model_id_mapping.find(id);
      if (it == r_.model_id_mapping.end())
        return std::unexpected(Rejection(fmt::format("Model should exist in id mapping! Model id: {}, mapping: {}", id,
                                                   listing(r_.model_id_mapping))));
      auto model = hlo::to_high_level_model(it->second, id);
      if (!model) return std::unexpected(Rejection(model.error()));
      view.models.push_back(std::move(*model));
    }
    for (const auto& id : agent_ids) {
      auto it = r_.agent_id_mapping.find(id);
      if (it == r_.agent_id_mapping.end())
        return std::unexpected(Rejection(fmt::format("Agent should exist in id mapping! Agent id: {}, mapping: {}", id,
                                                   listing(r_.agent_id_mapping))));
      view.agents.push_back(hlo::to_high_level_agent(it->second, id));
    }
    return {};
  }

  template <class V, class M, class F>
  static std::vector<V> optional_ids(const std::vector<std::string>& ids, const M& map, F convert) {
    std::vector<V> out;
    for (const auto& id : ids) {
      if (auto it = map.find(id); it != map.end()) out.push_back(convert(it->second, id));
    }
    return out;
  }

  std::expected<hlo::WorkspaceHighLevel, Rejection> workspace(const olv_dashboard::Workspace& w) {
    // The plain fields by name; the lists of ids become records below.
    hlo::WorkspaceHighLevel out;
    json::assign_by_name(out, w);
    for (const auto& role : w.roles) out.roles.push_back(hlo::to_high_level_role(role));
    for (const auto& p : w.permission_definitions)
      out.permission_definitions.push_back(hlo::to_high_level_permission_definition(p));
    auto pending = invites(w.id, nullptr);
    if (!pending) return std::unexpected(pending.error());
    out.pending_invites = std::move(*pending);
    if (auto st = required(w.members, w.models, w.agents, out); !st) return std::unexpected(st.error());
    out.tools = optional_ids<hlo::ToolHighLevel>(w.tools, r_.tool_id_mapping, hlo::to_high_level_tool);
    out.extensions =
        optional_ids<hlo::ExtensionHighLevel>(w.extensions, r_.extension_id_mapping, hlo::to_high_level_extension);
    out.servers = optional_ids<hlo::ServerHighLevel>(w.servers, r_.server_id_mapping, hlo::to_high_level_server);
    for (const auto& g : w.groups) {
      hlo::GroupHighLevel group;
      json::assign_by_name(group, g);
      for (const auto& p : g.member_permissions)
        group.member_permissions.push_back(hlo::to_high_level_group_member_permissions(p));
      auto group_pending = invites(w.id, &g.id);
      if (!group_pending) return std::unexpected(group_pending.error());
      group.pending_invites = std::move(*group_pending);
      if (auto st = required(g.members, g.models, g.agents, group); !st) return std::unexpected(st.error());
      group.tools = optional_ids<hlo::ToolHighLevel>(g.tools, r_.tool_id_mapping, hlo::to_high_level_tool);
      group.extensions =
          optional_ids<hlo::ExtensionHighLevel>(g.extensions, r_.extension_id_mapping, hlo::to_high_level_extension);
      out.groups.push_back(std::move(group));
    }
    return out;
  }

  const olv_dashboard::GetAvailableResourcesReply& r_;
  hlo::IdMap<hlo::MemberHighLevel> members_;
};

}  // namespace

// Refreshes the snapshot with the strict conversion; the synchronisation
// that follows runs after the slot's lock is released and only logs its
// failure.
Answer get_available_resources(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.failure = Failure::text};
  std::string address;
  olv_dashboard::GetAvailableResourcesReply reply;
  {
    olv_dashboard::transport::Request<olv_dashboard::GetAvailableResourcesObj> request{{}, {}, {}};
    auto slot = ctx.state.dashboard_client->write();
    if (!slot->has_value()) return std::unexpected(no_client_answer(kFrame));
    address = (*slot)->address().href();
    if (auto token = args.get<std::optional<std::string>>("token")) {
      if (auto added = olv_dashboard::add_authorization(request, *token); !added)
        return std::unexpected(failure_answer(kFrame, added.error()));
    }
    auto result = (*slot)->client().call<op_index("GetAvailableResources")>(std::move(request));
    if (!result) return std::unexpected(failure_answer(kFrame, result.error()));
    reply = std::move(result->message);
  }
  auto snapshot = StrictConversion(reply).run();
  if (!snapshot) return std::unexpected(snapshot.error());

  auto key = secrets_manager::bundle_key(*ctx.host);
  if (!key) {
    log::warn("dashboard_commands::get_available_resources",
              "failed to sync dashboard extensions after fetching available resources detail={}",
              json::dump(answer_object({{"status", "error"}, {"message", key.error()}})));
    return json::raw_text(hlo::to_text(*snapshot));
  }
  auto synced = sync_dashboard_extensions_and_save_state(ctx.state.app_db, ctx.state.dashboard_extensions.get(), *key,
                                                         address, std::nullopt, *snapshot);
  if (!synced)
    log::warn("dashboard_commands::get_available_resources",
              "failed to sync dashboard extensions after fetching available resources detail={}",
              json::dump(synced.error()));
  return json::raw_text(hlo::to_text(*snapshot));
}

}  // namespace olv::dashboard_commands
