// GetAvailableResources: everything one user may see on this dashboard, read
// afresh on every call.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/get_available_resources.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "olv-objects/src/model.h"
#include "olv-objects/src/model_binary.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/permissions.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspace_common.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/workspaces.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/db_handle.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/normalize_email.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/server_context.h"
#include "platform/json/read.h"
#include "platform/json/write.h"
#include "platform/runtime/thread_pool.h"
#include "platform/url/url.h"

namespace olv::dashboard_server::routes {

using utils::fail;
using utils::StatusCode;

namespace {

constexpr std::string_view kPublicModelName = "text_embedding.OlvTramelModel";
constexpr std::string_view kPublicKey = "public";
// How many records of a kind one read takes before the rest go to reads
// beside it: about a millisecond's worth of decoding each.
constexpr std::size_t kUsersPerRead = 200;
constexpr std::size_t kModelsPerRead = 40;

std::string key_of(const RecordId& id) { return utils::record_key_string(id); }

std::vector<std::string> keys_of(const std::vector<RecordId>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(key_of(id));
  return out;
}

std::string_view model_type_text(objects::ModelType type) {
  static constexpr std::array<std::string_view, 5> kTexts{"chatLlm", "text2Video", "text2Image", "textEmbedding",
                                                          "other"};
  return kTexts[static_cast<std::size_t>(type)];
}

// Appends the items of `more` that `list` does not hold yet; `listed` holds
// what `list` holds, so a workspace of many groups costs one look-up per item.
void append_missing(std::vector<std::string>& list, std::unordered_set<std::string>& listed,
                    const std::vector<std::string>& more) {
  for (const auto& item : more) {
    if (listed.insert(item).second) list.push_back(item);
  }
}

// The messages of the id maps; their texts are moved out of a record that
// is handed over (R not a reference), copied otherwise.
template <class R>
pb::Member member_message(R&& user) {
  pb::Member out;
  if (user.id) out.id = key_of(*user.id);
  out.username = std::forward<R>(user).username;
  out.full_name = std::forward<R>(user).full_name;
  out.email = std::forward<R>(user).email;
  return out;
}

template <class R>
utils::StatusOr<pb::ModelObject> model_message(R&& model) {
  pb::ModelObject out;
  for (const auto type : model.model_type) out.model_type.emplace_back(model_type_text(type));
  auto entry = json::read<olv::objects::ModelDownloadEntry>(json::Node(model.entry));
  if (!entry) return fail(StatusCode::Internal, "Failed to read the download entry of model " + model.name + ": " + entry.error().message());
  auto bytes = olv::objects::encode_binary(*entry);
  if (!bytes) return fail(StatusCode::Internal, "Failed to encode the download entry of model " + model.name + ": " + bytes.error().message);
  out.entry.assign(bytes->begin(), bytes->end());
  // Compact, keys in ascending order.
  out.extra_settings_json = json::dump(json::Value(model.extra_settings));
  out.location = model_location_text(model.location);
  out.safety_level = model_safety_level_text(model.safety_level);
  out.name = std::forward<R>(model).name;
  return out;
}

template <class R>
pb::AgentObject agent_message(R&& agent) {
  pb::AgentObject out;
  out.name = std::forward<R>(agent).name;
  out.description = std::forward<R>(agent).description;
  out.instructions = std::forward<R>(agent).instructions;
  out.creativity = agent.creativity;
  out.timestamp_created = agent.timestamp_created;
  out.timestamp_updated = agent.timestamp_updated;
  out.tools = keys_of(agent.tools);
  return out;
}

template <class R>
pb::ToolObject tool_message(R&& tool) {
  pb::ToolObject out;
  out.name = std::forward<R>(tool).name;
  out.description = std::forward<R>(tool).description;
  out.tool_type = std::forward<R>(tool).tool_type;
  out.config_json = std::forward<R>(tool).config_json;
  out.timestamp_created = tool.timestamp_created;
  out.timestamp_updated = tool.timestamp_updated;
  return out;
}

template <class R>
pb::ExtensionObject extension_message(R&& extension) {
  pb::ExtensionObject out;
  out.name = std::forward<R>(extension).name;
  out.extension_id = std::forward<R>(extension).extension_id;
  out.version = std::forward<R>(extension).version;
  out.author = std::forward<R>(extension).author;
  out.description = std::forward<R>(extension).description;
  out.package_url = std::forward<R>(extension).package_url;
  out.payload_url = std::forward<R>(extension).payload_url;
  out.payload_sha256 = std::forward<R>(extension).payload_sha256;
  out.manifest_json = std::forward<R>(extension).manifest_json;
  if (extension.artifact_id) out.artifact_id = key_of(*extension.artifact_id);
  out.timestamp_created = extension.timestamp_created;
  out.timestamp_updated = extension.timestamp_updated;
  out.auto_install = extension.auto_install;
  return out;
}

template <class R>
pb::ServerObject server_message(R&& server) {
  pb::ServerObject out;
  out.name = std::forward<R>(server).name;
  out.address = std::forward<R>(server).address;
  out.api_key = std::forward<R>(server).api_key;
  out.timestamp_created = server.timestamp_created;
  out.timestamp_updated = server.timestamp_updated;
  return out;
}

// Starts a read beside the caller on the shared worker pool, whose threads
// are already running (starting one per read costs more than a small read);
// where the pool takes no more work it runs right away. The read works for
// the caller's server.
template <class F>
std::future<std::invoke_result_t<F&>> beside(F&& read) {
  using R = std::invoke_result_t<F&>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(read));
  std::future<R> result = task->get_future();
  const ServerContext* server = current_server();
  auto run = [task, server] {
    const ServerScope scope(server);
    (*task)();
  };
  if (!runtime::default_pool().submit(run)) run();
  return result;
}

// The workspaces of the reply under construction, in the order they were
// first reached.
struct Entries {
  std::vector<std::string> order;
  std::unordered_map<std::string, pb::Workspace> by_key;

  pb::Workspace* find(const std::string& key) {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &it->second;
  }
  // The id, name and artifact endpoint of the workspace, with the permission
  // definitions or without.
  pb::Workspace& add(const objects::Workspace& workspace, bool definitions) {
    const std::string key = key_of(*workspace.id);
    pb::Workspace entry;
    entry.id = key;
    entry.name = workspace.name;
    if (workspace.active_artifact_endpoint_id) entry.active_artifact_endpoint_id = key_of(*workspace.active_artifact_endpoint_id);
    if (definitions) entry.permission_definitions = permissions::permission_definitions();
    order.push_back(key);
    return by_key.emplace(key, std::move(entry)).first->second;
  }
};

// Reads the records of one kind named by keys into the reply's map. Past
// `per_read` records the keys are read in parts side by side (a few at
// most); each part takes a run of the keys in stored order, so records,
// messages and the first failure come in the order one read gives them.
template <class Record, class Map, class Convert>
StatusOr<void> fill_map(const database::Store& store, std::string_view table, std::vector<std::string> keys,
                        Map& map, Convert&& convert, std::size_t per_read = std::numeric_limits<std::size_t>::max()) {
  if (keys.empty()) return {};
  constexpr std::size_t kMostParts = 4;
  using Records = decltype(store.select<Record>(database::Query{}));
  using Converted = decltype(convert(std::declval<Record&&>()));
  struct Part {
    Records records;
    std::vector<std::pair<std::string, Converted>> messages;
  };
  const std::size_t count = std::min(kMostParts, keys.size() / per_read + 1);
  if (count > 1) std::sort(keys.begin(), keys.end());
  auto read_part = [&](std::size_t index) {
    const std::size_t begin = keys.size() * index / count, end = keys.size() * (index + 1) / count;
    const std::vector<std::string> some(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                                        keys.begin() + static_cast<std::ptrdiff_t>(end));
    Part part{store.select<Record>({database::key_in(table, some), {}, {}, {}}), {}};
    if (!part.records) return part;
    part.messages.reserve(part.records->size());
    for (auto& record : *part.records) {
      if (!record.id) continue;
      std::string key = key_of(*record.id);
      part.messages.emplace_back(std::move(key), convert(std::move(record)));
      if constexpr (std::is_same_v<Converted, StatusOr<typename Map::mapped_type>>) {
        if (!part.messages.back().second) break;
      }
    }
    return part;
  };
  std::vector<std::future<Part>> others;
  for (std::size_t i = 1; i < count; ++i) others.push_back(beside([&read_part, i] { return read_part(i); }));
  std::vector<Part> parts;
  parts.push_back(read_part(0));
  for (auto& other : others) parts.push_back(other.get());

  const std::string words(table);
  for (const Part& part : parts) {
    if (!part.records) {
      return read_failure("Failed to query " + words + " records: ", "Failed to take " + words + " records: ",
                          part.records.error());
    }
  }
  for (Part& part : parts) {
    for (auto& [key, message] : part.messages) {
      if constexpr (std::is_same_v<Converted, StatusOr<typename Map::mapped_type>>) {
        if (!message) return std::unexpected(message.error());
        map.insert_or_assign(std::move(key), std::move(*message));
      } else {
        map.insert_or_assign(std::move(key), std::move(message));
      }
    }
  }
  return {};
}

// What a member map entry shows: read by field, so the rest of each user
// record (its password hash above all) is never parsed.
std::vector<std::string> member_fields() { return {"username", "full_name", "email"}; }

// The keys of one kind that a workspace and its groups name, first seen first.
template <class Pick>
std::vector<std::string> gather(const pb::Workspace& workspace, const std::vector<std::string>& own, Pick&& pick) {
  std::size_t total = own.size();
  for (const auto& group : workspace.groups) total += pick(group).size();
  std::vector<std::string> out;
  out.reserve(total);
  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  auto take = [&](const std::vector<std::string>& list) {
    for (const auto& key : list) {
      if (seen.insert(key).second) out.push_back(key);
    }
  };
  take(own);
  for (const auto& group : workspace.groups) take(pick(group));
  return out;
}

// The id maps of one workspace, one read per kind. The kinds are read side by
// side, each into a reply of its own, and merged in order afterwards: a large
// workspace waits for its largest read rather than for the sum of them.
StatusOr<void> fill_id_maps(const database::Store& store, const pb::Workspace& w, pb::GetAvailableResourcesReply& reply) {
  using Reply = pb::GetAvailableResourcesReply;
  std::vector<std::function<StatusOr<void>(Reply&)>> jobs;
  if (auto keys = gather(w, w.members, [](const pb::Group& g) -> const auto& { return g.members; }); !keys.empty()) {
    jobs.push_back([&store, keys = std::move(keys)](Reply& out) mutable {
      return fill_map<objects::MemberRow>(store, "user", std::move(keys), out.member_id_mapping,
                                          member_message<objects::MemberRow>, kUsersPerRead);
    });
  }
  if (auto keys = gather(w, w.models, [](const pb::Group& g) -> const auto& { return g.models; }); !keys.empty()) {
    jobs.push_back([&store, keys = std::move(keys)](Reply& out) mutable {
      return fill_map<objects::Model>(store, "model", std::move(keys), out.model_id_mapping, model_message<objects::Model>,
                                      kModelsPerRead);
    });
  }
  if (auto keys = gather(w, w.agents, [](const pb::Group& g) -> const auto& { return g.agents; }); !keys.empty()) {
    jobs.push_back([&store, keys = std::move(keys)](Reply& out) mutable {
      return fill_map<objects::Agent>(store, "agent", std::move(keys), out.agent_id_mapping, agent_message<objects::Agent>);
    });
  }
  if (auto keys = gather(w, w.tools, [](const pb::Group& g) -> const auto& { return g.tools; }); !keys.empty()) {
    jobs.push_back([&store, keys = std::move(keys)](Reply& out) mutable {
      return fill_map<objects::Tool>(store, "tool", std::move(keys), out.tool_id_mapping, tool_message<objects::Tool>);
    });
  }
  if (auto keys = gather(w, w.extensions, [](const pb::Group& g) -> const auto& { return g.extensions; }); !keys.empty()) {
    jobs.push_back([&store, keys = std::move(keys)](Reply& out) mutable {
      return fill_map<objects::Extension>(store, "extension", std::move(keys), out.extension_id_mapping, extension_message<objects::Extension>);
    });
  }
  if (!w.servers.empty()) {
    jobs.push_back([&store, &w](Reply& out) {
      return fill_map<objects::Server>(store, "server", w.servers, out.server_id_mapping, server_message<objects::Server>);
    });
  }
  if (jobs.empty()) return {};

  std::vector<Reply> parts(jobs.size());
  std::vector<std::future<StatusOr<void>>> running;
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    running.push_back(beside([&, i] { return jobs[i](parts[i]); }));
  }
  StatusOr<void> first = jobs[0](parts[0]);
  std::vector<StatusOr<void>> results{std::move(first)};
  for (auto& r : running) results.push_back(r.get());
  for (auto& r : results) {
    if (!r) return r;
  }
  // Entries move over whole, in the order the part holds them.
  auto merge = [](auto& into, auto& from) {
    while (!from.empty()) {
      auto entry = from.extract(from.begin());
      if (auto it = into.find(entry.key()); it != into.end()) {
        it->second = std::move(entry.mapped());
      } else {
        into.insert(std::move(entry));
      }
    }
  };
  for (auto& part : parts) {
    merge(reply.member_id_mapping, part.member_id_mapping);
    merge(reply.model_id_mapping, part.model_id_mapping);
    merge(reply.agent_id_mapping, part.agent_id_mapping);
    merge(reply.tool_id_mapping, part.tool_id_mapping);
    merge(reply.extension_id_mapping, part.extension_id_mapping);
    merge(reply.server_id_mapping, part.server_id_mapping);
  }
  return {};
}

// A workspace by id, none when it does not exist; answers are kept for the call.
class WorkspaceCache {
 public:
  explicit WorkspaceCache(const database::Store& store) : store_(store) {}

  StatusOr<const objects::Workspace*> get(const RecordId& id) {
    const std::string text = id.to_string();
    auto it = cache_.find(text);
    if (it == cache_.end()) {
      auto found = store_.get<objects::Workspace>(id);
      if (!found) return read_failure("Failed to query workspace: ", "Failed to take workspace result: ", found.error());
      if (*found && !(*found)->id) (*found)->id = id;
      it = cache_.emplace(text, std::move(*found)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const database::Store& store_;
  std::unordered_map<std::string, std::optional<objects::Workspace>> cache_;
};

// Permissions, roles and, for a manager, the whole workspace: its lists, every
// group once and the invitations that are not the caller's own.
StatusOr<void> complete_member_entry(const database::Store& store, const objects::Workspace& workspace,
                                     pb::Workspace& entry, const objects::User& caller, const std::string& caller_email,
                                     std::map<std::string, objects::PendingInvite>& invites) {
  auto roles = permissions::workspace_roles(store, *workspace.id);
  if (!roles) return std::unexpected(roles.error());
  std::vector<std::string> current = permissions::effective_permissions_from_roles(*roles, *caller.id);
  const auto& all = permissions::all_permissions_vec();
  const bool manager = std::any_of(current.begin(), current.end(), [&](const std::string& key) {
    return std::find(all.begin(), all.end(), key) != all.end();
  });
  entry.permission_definitions = permissions::permission_definitions();
  entry.current_user_permissions = std::move(current);
  entry.roles.clear();
  for (const auto& role : *roles) entry.roles.push_back(role_to_proto(role));
  if (!manager) return {};

  entry.members = keys_of(workspace.members);
  entry.models = keys_of(workspace.models);
  entry.agents = keys_of(workspace.agents);
  entry.tools = keys_of(workspace.tools);
  entry.extensions = keys_of(workspace.extensions);
  entry.servers = keys_of(workspace.servers);
  entry.artifacts.clear();
  // The workspace's invitations are read while its groups are.
  auto invites_read = beside([&store, &workspace] {
    return store.select<objects::PendingInvite>({database::refers_to("workspace_id", *workspace.id), {}, {}});
  });
  auto groups = store.select<objects::Group>({database::refers_to("workspace_id", *workspace.id), {}, {}});
  auto all_invites = invites_read.get();
  if (!groups) return read_failure("Failed to query groups: ", "Failed to take groups result: ", groups.error());
  // Every group of the workspace once (a record is read once), in query
  // order, after any group reached before that the query no longer holds.
  std::vector<pb::Group> read;
  read.reserve(groups->size());
  std::unordered_set<std::string> read_ids;
  for (const auto& group : *groups) {
    if (!group.id) continue;
    pb::Group message = group_to_proto(group);
    read_ids.insert(message.id);
    read.push_back(std::move(message));
  }
  std::erase_if(entry.groups, [&](const pb::Group& g) { return read_ids.contains(g.id); });
  std::unordered_set<std::string> tools(entry.tools.begin(), entry.tools.end());
  std::unordered_set<std::string> extensions(entry.extensions.begin(), entry.extensions.end());
  for (auto& message : read) {
    append_missing(entry.tools, tools, message.tools);
    append_missing(entry.extensions, extensions, message.extensions);
  }
  entry.groups.reserve(entry.groups.size() + read.size());
  for (auto& message : read) entry.groups.push_back(std::move(message));
  if (!all_invites) {
    return read_failure("Failed to query invitations: ", "Failed to take invitations result: ", all_invites.error());
  }
  for (auto& invite : *all_invites) {
    if (!invite.id || pending_invite_matches_user(invite, caller, caller_email)) continue;
    invites.insert_or_assign(key_of(*invite.id), std::move(invite));
  }
  return {};
}

struct PublicSettings {
  std::optional<std::string> domain;
  std::optional<std::string> base_url;
};

PublicSettings public_settings() {
  auto config = objects::server_config();
  if (!config) return {};
  return {(*config)->public_workspace_email_domain, (*config)->public_model_base_url};
}

}  // namespace

pb::Role role_to_proto(const objects::Role& role) {
  pb::Role out;
  if (role.id) out.id = key_of(*role.id);
  out.name = role.name;
  out.permissions = role.permissions;
  out.members = keys_of(role.members);
  return out;
}

pb::GroupMemberPermissions group_member_permissions_to_proto(const objects::GroupMemberPermissions& entry) {
  pb::GroupMemberPermissions out;
  out.user_id = key_of(entry.user_id);
  out.permissions = entry.permissions;
  return out;
}

pb::Group group_to_proto(const objects::Group& group) {
  pb::Group out;
  if (group.id) out.id = key_of(*group.id);
  out.name = group.name;
  out.members = keys_of(group.members);
  out.models = keys_of(group.models);
  out.agents = keys_of(group.agents);
  out.tools = keys_of(group.tools);
  for (const auto& entry : group.member_permissions) out.member_permissions.push_back(group_member_permissions_to_proto(entry));
  out.allow_local_message_retention_on_removal = group.allow_local_message_retention_on_removal;
  out.extensions = keys_of(group.extensions);
  return out;
}

pb::Member member_to_proto(const objects::MemberRow& user) { return member_message(user); }

utils::StatusOr<pb::ModelObject> model_to_proto(const objects::Model& model) { return model_message(model); }

pb::AgentObject agent_to_proto(const objects::Agent& agent) { return agent_message(agent); }

pb::ToolObject tool_to_proto(const objects::Tool& tool) { return tool_message(tool); }

pb::ExtensionObject extension_to_proto(const objects::Extension& extension) { return extension_message(extension); }

pb::ServerObject server_to_proto(const objects::Server& server) { return server_message(server); }

pb::PendingInvite pending_invite_to_proto(const objects::PendingInvite& invite, bool is_mine) {
  pb::PendingInvite out;
  if (invite.id) out.id = key_of(*invite.id);
  if (invite.group_id) out.group_id = key_of(*invite.group_id);
  out.workspace_id = key_of(invite.workspace_id);
  out.timestamp_created = invite.timestamp_created;
  out.timestamp_updated = invite.timestamp_updated;
  out.email = invite.email;
  if (invite.user) out.user_id = key_of(*invite.user);
  out.is_mine = is_mine;
  return out;
}

bool pending_invite_matches_user(const objects::PendingInvite& invite, const objects::User& user,
                                 std::string_view caller_email) {
  if (invite.user && user.id && *invite.user == *user.id) return true;
  if (!invite.email) return false;
  return utils::normalize_email(*invite.email) == caller_email;
}

bool user_can_access_public_workspace(const objects::User& user, const std::optional<std::string>& domain) {
  if (!user.is_activated || !domain) return false;
  const std::string email = utils::normalize_email(user.email);
  if (email.empty()) return false;
  return email.ends_with("@" + *domain);
}

std::vector<std::pair<std::string, pb::ModelObject>> public_models(const std::optional<std::string>& base_url) {
  if (!base_url) return {};
  auto base = url::parse(*base_url);
  if (!base) return {};
  auto location = url::parse(kPublicModelName, *base);
  if (!location) return {};
  olv::objects::ModelDownloadEntry entry{olv::objects::NormalHttp{*location, std::string(kPublicModelName), true, std::nullopt}};
  auto bytes = olv::objects::encode_binary(entry);
  if (!bytes) return {};
  pb::ModelObject model;
  model.name = kPublicModelName;
  model.model_type = {"textEmbedding"};
  model.entry.assign(bytes->begin(), bytes->end());
  model.extra_settings_json = "{}";
  model.location = "cloud";
  model.safety_level = "high";
  std::vector<std::pair<std::string, pb::ModelObject>> out;
  out.emplace_back("public_model_base_0", std::move(model));
  return out;
}

namespace {

// One call's snapshot as it is put together: the workspaces reached, in the
// order first reached, and the invitations to report.
class SnapshotBuilder {
 public:
  SnapshotBuilder(const database::Store& store, objects::User caller)
      : store_(store), caller_(std::move(caller)), caller_email_(utils::normalize_email(caller_.email)),
        workspaces_(store) {}

  // Every group listing the caller, under its workspace (one entry per
  // workspace, each group once). A group of a workspace that does not list
  // the caller as a member shows nothing: being put into a group brings
  // nothing of a workspace to someone outside it.
  StatusOr<void> add_group_workspaces() {
    auto groups = store_.select<objects::Group>({database::has_member("members", *caller_.id), {}, {}});
    if (!groups) return read_failure("Failed to query groups: ", "Failed to take groups result: ", groups.error());
    std::unordered_set<std::string> listed, outside;
    for (const auto& group : *groups) {
      if (!group.id) continue;
      const std::string key = key_of(group.workspace_id);
      pb::Workspace* entry = entries_.find(key);
      if (!entry) {
        if (outside.contains(key)) continue;
        auto workspace = workspaces_.get(group.workspace_id);
        if (!workspace) return std::unexpected(workspace.error());
        if (!*workspace || !holds((*workspace)->members, *caller_.id)) {
          outside.insert(key);
          continue;
        }
        entry = &entries_.add(**workspace, true);
      }
      pb::Group message = group_to_proto(group);
      if (listed.insert(message.id).second) entry->groups.push_back(std::move(message));
    }
    return {};
  }

  // The invitations addressed to the caller, by e-mail or by user.
  StatusOr<void> gather_own_invitations() {
    const auto addressed = (database::present("email") && docstore::Filter::lower_eq("email", caller_email_)) ||
                           database::refers_to("user", *caller_.id);
    auto own = store_.select<objects::PendingInvite>({addressed, {}, {}});
    if (!own) return read_failure("Failed to query invitations: ", "Failed to take invitations result: ", own.error());
    for (auto& invite : *own) {
      if (invite.id) invites_.insert_or_assign(key_of(*invite.id), std::move(invite));
    }
    return {};
  }

  // The workspaces the invitations name, then those listing the caller as a
  // member, each completed with the caller's permissions and roles (and, for
  // a manager, the workspace's lists, groups and the others' invitations).
  StatusOr<void> add_invited_and_member_workspaces() {
    auto member_of = store_.select<objects::Workspace>({database::has_member("members", *caller_.id), {}, {}});
    if (!member_of) {
      return read_failure("Failed to query workspaces: ", "Failed to take workspaces result: ", member_of.error());
    }
    for (const auto& [key, invite] : invites_) {
      auto workspace = workspaces_.get(invite.workspace_id);
      if (!workspace) return std::unexpected(workspace.error());
      if (*workspace && !entries_.find(key_of(invite.workspace_id))) entries_.add(**workspace, false);
    }
    for (const auto& workspace : *member_of) {
      if (workspace.id && !entries_.find(key_of(*workspace.id))) entries_.add(workspace, true);
    }
    for (const auto& workspace : *member_of) {
      if (!workspace.id) continue;
      pb::Workspace* entry = entries_.find(key_of(*workspace.id));
      if (auto r = complete_member_entry(store_, workspace, *entry, caller_, caller_email_, invites_); !r) return r;
    }
    return {};
  }

  // The invitations gathered, and the users they name in the member map.
  StatusOr<void> report_invitations(pb::GetAvailableResourcesReply& reply) {
    std::vector<RecordId> invitees;
    for (const auto& [key, invite] : invites_) {
      reply.pending_invites.push_back(
          pending_invite_to_proto(invite, pending_invite_matches_user(invite, caller_, caller_email_)));
      if (invite.user) invitees.push_back(*invite.user);
    }
    if (invitees.empty()) return {};
    auto users = store_.select<objects::MemberRow>({database::id_in(invitees), {}, {}, member_fields()});
    if (!users) return read_failure("Failed to query invited users: ", "Failed to take invited users: ", users.error());
    for (const auto& user : *users) {
      if (user.id) reply.member_id_mapping.insert_or_assign(key_of(*user.id), member_to_proto(user));
    }
    return {};
  }

  // The id maps of every workspace reached, one read per kind and workspace.
  StatusOr<void> fill_all_id_maps(pb::GetAvailableResourcesReply& reply) {
    for (const auto& key : entries_.order) {
      if (auto r = fill_id_maps(store_, entries_.by_key.at(key), reply); !r) return r;
    }
    return {};
  }

  // The public workspace, with one group holding the public models.
  void add_public_workspace(const std::vector<std::pair<std::string, pb::ModelObject>>& publics) {
    pb::Workspace entry;
    entry.id = kPublicKey;
    entry.name = "Public";
    pb::Group group;
    group.id = kPublicKey;
    group.name = "Public";
    for (const auto& [key, model] : publics) {
      group.models.push_back(key);
      entry.models.push_back(key);
    }
    entry.groups.push_back(std::move(group));
    if (!entries_.find(std::string(kPublicKey))) entries_.order.emplace_back(kPublicKey);
    entries_.by_key.insert_or_assign(std::string(kPublicKey), std::move(entry));
  }

  // The workspaces into the reply, in the order they were first reached.
  void move_workspaces_into(pb::GetAvailableResourcesReply& reply) {
    for (const auto& key : entries_.order) reply.workspaces.push_back(std::move(entries_.by_key.at(key)));
  }

 private:
  const database::Store& store_;
  objects::User caller_;
  std::string caller_email_;
  Entries entries_;
  WorkspaceCache workspaces_;
  std::map<std::string, objects::PendingInvite> invites_;
};

}  // namespace

StatusOr<pb::GetAvailableResourcesReply> get_available_resources(const std::optional<RecordId>& caller_id) {
  const PublicSettings settings = public_settings();
  const auto publics = public_models(settings.base_url);
  pb::GetAvailableResourcesReply reply;
  if (!caller_id) {
    for (const auto& [key, model] : publics) reply.model_id_mapping.insert_or_assign(key, model);
    return reply;
  }
  auto db = utils::db_handle();
  if (!db) return std::unexpected(db.error());
  const database::Store store = (*db)->store();

  auto found = store.get<objects::User>(*caller_id);
  if (!found) return read_failure("Failed to query user: ", "Failed to take user result: ", found.error());
  if (!*found) return fail(StatusCode::Internal, "User should exist in db");
  objects::User caller = std::move(**found);
  caller.id = *caller_id;
  const bool public_access = !publics.empty() && user_can_access_public_workspace(caller, settings.domain);

  SnapshotBuilder snapshot(store, std::move(caller));
  if (auto r = snapshot.add_group_workspaces(); !r) return std::unexpected(r.error());
  if (auto r = snapshot.gather_own_invitations(); !r) return std::unexpected(r.error());
  if (auto r = snapshot.add_invited_and_member_workspaces(); !r) return std::unexpected(r.error());
  if (auto r = snapshot.report_invitations(reply); !r) return std::unexpected(r.error());
  if (auto r = snapshot.fill_all_id_maps(reply); !r) return std::unexpected(r.error());
  if (public_access) snapshot.add_public_workspace(publics);
  for (const auto& [key, model] : publics) reply.model_id_mapping.insert_or_assign(key, model);
  snapshot.move_workspaces_into(reply);
  return reply;
}

}  // namespace olv::dashboard_server::routes
