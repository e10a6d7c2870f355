#include "src/high_level_objects/views_text.h"

#include <charconv>
#include <variant>

#include "platform/json/write.h"

namespace olv::high_level_objects {

namespace {

class Writer {
 public:
  Writer(std::string& out, const ApiKeyRewrite* rewrite) : out_(out), rewrite_(rewrite) {}

  // One object: '{' now, '}' when it goes; keys are plain ASCII names.
  class Object {
   public:
    explicit Object(std::string& out) : out_(out) { out_.push_back('{'); }
    ~Object() { out_.push_back('}'); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    void key(std::string_view name) {
      if (!first_) out_.push_back(',');
      first_ = false;
      out_.push_back('"');
      out_.append(name);
      out_.append("\":");
    }

   private:
    std::string& out_;
    bool first_ = true;
  };

  void value(std::string_view s) { json::append_string(out_, s); }
  void value(const std::string& s) { json::append_string(out_, s); }
  void value(bool b) { out_.append(b ? "true" : "false"); }
  void value(std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
  }
  void value(std::uint32_t n) { value(static_cast<std::uint64_t>(n)); }
  void value(objects::ModelType t) { json::append_string(out_, objects::word(t)); }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      out_.append("null");
    }
  }
  template <class T>
  void value(const std::vector<T>& items) {
    out_.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      value(item);
    }
    out_.push_back(']');
  }
  template <class T>
  void value(const std::map<std::string, T>& map) {
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, item] : map) {
      if (!first) out_.push_back(',');
      first = false;
      json::append_string(out_, k);
      out_.push_back(':');
      value(item);
    }
    out_.push_back('}');
  }
  // Small trees (download entries, model settings): through the value writer.
  template <class J>
  void tree(J node) {
    if (rewrite_) each_api_key(node, [&](J& text) { text = (*rewrite_)(text.template get_ref<const std::string&>()); });
    out_.append(json::dump(node));
  }
  void api_key(const std::string& key) {
    if (rewrite_) {
      value((*rewrite_)(key));
    } else {
      value(key);
    }
  }

  void value(const ModelHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("downloadEntry"); tree(objects::write_json(v.download_entry));
    o.key("name"); value(v.name);
    o.key("modelType"); value(v.model_type);
    o.key("modelSettings");
    if (rewrite_) {
      tree(v.model_settings);
    } else {
      out_.append(json::dump(v.model_settings));
    }
    o.key("location"); value(v.location);
    o.key("safety_level"); value(v.safety_level);
  }

  void value(const AgentHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("description"); value(v.description);
    o.key("instructions"); value(v.instructions);
    o.key("creativity"); value(v.creativity);
    o.key("timestampCreated"); value(v.timestamp_created);
    o.key("timestampUpdated"); value(v.timestamp_updated);
    o.key("tools"); value(v.tools);
  }

  void value(const ToolHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("description"); value(v.description);
    o.key("toolType"); value(v.tool_type);
    o.key("configJson"); value(v.config_json);
    o.key("timestampCreated"); value(v.timestamp_created);
    o.key("timestampUpdated"); value(v.timestamp_updated);
  }

  void value(const ServerHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("address"); value(v.address);
    o.key("apiKey"); api_key(v.api_key);
    o.key("timestampCreated"); value(v.timestamp_created);
    o.key("timestampUpdated"); value(v.timestamp_updated);
  }

  void value(const ExtensionHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("extensionId"); value(v.extension_id);
    o.key("name"); value(v.name);
    o.key("version"); value(v.version);
    o.key("author"); value(v.author);
    o.key("description"); value(v.description);
    o.key("packageUrl"); value(v.package_url);
    o.key("payloadUrl"); value(v.payload_url);
    o.key("payloadSha256"), value(v.payload_sha256);
    o.key("manifestJson"); value(v.manifest_json);
    o.key("artifactId"); value(v.artifact_id);
    o.key("timestampCreated"); value(v.timestamp_created);
    o.key("timestampUpdated"); value(v.timestamp_updated);
    o.key("autoInstall"); value(v.auto_install);
  }

  void value(const ArtifactHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("filename"); value(v.filename);
    o.key("workspaceId"); value(v.workspace_id);
    o.key("groupId"); value(v.group_id);
    o.key("userId"); value(v.user_id);
    o.key("fileSize"); value(v.file_size);
    o.key("uploadedSize"); value(v.uploaded_size);
    o.key("status"); value(v.status);
    o.key("isComplete"); value(v.is_complete);
    o.key("createdAt"); value(v.created_at);
    o.key("objectKey"); value(v.object_key);
    o.key("contentType"); value(v.content_type);
    o.key("artifactEndpointId"); value(v.artifact_endpoint_id);
    o.key("artifactEndpointName"); value(v.artifact_endpoint_name);
    o.key("resourceType"); value(v.resource_type);
    o.key("metadata");
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, text] : v.metadata) {
      if (!first) out_.push_back(',');
      first = false;
      json::append_string(out_, k);
      out_.push_back(':');
      if (k == "apiKey") {
        api_key(text);
      } else {
        value(text);
      }
    }
    out_.push_back('}');
  }

  void value(const RoleHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("permissions"); value(v.permissions);
    o.key("members"); value(v.members);
  }

  void value(const PermissionDefinitionHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("label"); value(v.label);
    o.key("description"); value(v.description);
  }

  void value(const GroupMemberPermissionsHighLevel& v) {
    Object o(out_);
    o.key("userId"); value(v.user_id);
    o.key("permissions"); value(v.permissions);
  }

  void value(const MemberHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("username"); value(v.username);
    o.key("email"); value(v.email);
    o.key("fullName"); value(v.full_name);
  }

  void value(const PendingInviteHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("groupId"); value(v.group_id);
    o.key("workspaceId"); value(v.workspace_id);
    o.key("member"); value(v.member);
    o.key("email"); value(v.email);
    o.key("timestampCreated"); value(v.timestamp_created);
    o.key("timestampUpdated"); value(v.timestamp_updated);
    o.key("isMine"); value(v.is_mine);
  }

  void value(const GroupHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("models"); value(v.models);
    o.key("agents"); value(v.agents);
    o.key("members"); value(v.members);
    o.key("pendingInvites"); value(v.pending_invites);
    o.key("tools"); value(v.tools);
    o.key("extensions"); value(v.extensions);
    o.key("artifacts"); value(v.artifacts);
    o.key("memberPermissions"); value(v.member_permissions);
    o.key("allowLocalMessageRetentionOnRemoval"); value(v.allow_local_message_retention_on_removal);
  }

  void value(const WorkspaceHighLevel& v) {
    Object o(out_);
    o.key("id"); value(v.id);
    o.key("name"); value(v.name);
    o.key("groups"); value(v.groups);
    o.key("models"); value(v.models);
    o.key("agents"); value(v.agents);
    o.key("members"); value(v.members);
    o.key("pendingInvites"); value(v.pending_invites);
    o.key("tools"); value(v.tools);
    o.key("extensions"); value(v.extensions);
    o.key("artifacts"); value(v.artifacts);
    o.key("servers"); value(v.servers);
    o.key("roles"); value(v.roles);
    o.key("permissionDefinitions"); value(v.permission_definitions);
    o.key("currentUserPermissions"); value(v.current_user_permissions);
    o.key("activeArtifactEndpointId"); value(v.active_artifact_endpoint_id);
  }

  void value(const GetAvailableResourcesReplyHighLevel& v) {
    Object o(out_);
    o.key("workspaces"); value(v.workspaces);
    o.key("memberIdMapping"); value(v.member_id_mapping);
    o.key("modelIdMapping"); value(v.model_id_mapping);
    o.key("agentIdMapping"); value(v.agent_id_mapping);
    o.key("toolIdMapping"); value(v.tool_id_mapping);
    o.key("extensionIdMapping"); value(v.extension_id_mapping);
    o.key("artifactIdMapping"); value(v.artifact_id_mapping);
    o.key("serverIdMapping"); value(v.server_id_mapping);
    o.key("pendingInvites"); value(v.pending_invites);
  }

 private:
  std::string& out_;
  const ApiKeyRewrite* rewrite_;
};

}  // namespace

void append_text(std::string& out, const GetAvailableResourcesReplyHighLevel& snapshot, const ApiKeyRewrite* rewrite) {
  Writer(out, rewrite).value(snapshot);
}

namespace {

void rewrite_model(ModelHighLevel& m, const ApiKeyRewrite& rewrite) {
  if (auto* api = std::get_if<objects::OpenAICompatibleAPI>(&m.download_entry.source))
    api->api_key = rewrite(api->api_key);
  each_api_key(m.model_settings,
               [&](json::Value& text) { text = rewrite(text.get_ref<const std::string&>()); });
}

void rewrite_artifact(ArtifactHighLevel& a, const ApiKeyRewrite& rewrite) {
  if (auto it = a.metadata.find("apiKey"); it != a.metadata.end()) it->second = rewrite(it->second);
}

}  // namespace

void rewrite_api_keys(GetAvailableResourcesReplyHighLevel& s, const ApiKeyRewrite& rewrite) {
  const auto server = [&](ServerHighLevel& v) { v.api_key = rewrite(v.api_key); };
  for (auto& [id, v] : s.model_id_mapping) rewrite_model(v, rewrite);
  for (auto& [id, v] : s.artifact_id_mapping) rewrite_artifact(v, rewrite);
  for (auto& [id, v] : s.server_id_mapping) server(v);
  for (auto& w : s.workspaces) {
    for (auto& m : w.models) rewrite_model(m, rewrite);
    for (auto& a : w.artifacts) rewrite_artifact(a, rewrite);
    for (auto& v : w.servers) server(v);
    for (auto& g : w.groups) {
      for (auto& m : g.models) rewrite_model(m, rewrite);
      for (auto& a : g.artifacts) rewrite_artifact(a, rewrite);
    }
  }
}

std::string to_text(const GetAvailableResourcesReplyHighLevel& snapshot) {
  std::string out;
  append_text(out, snapshot);
  return out;
}

}  // namespace olv::high_level_objects
