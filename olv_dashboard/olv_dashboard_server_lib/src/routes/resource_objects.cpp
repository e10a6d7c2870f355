#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"

#include <algorithm>
#include <array>
#include <span>

#include "olv-objects/src/model_binary.h"
#include "olv-objects/src/model_type.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/record_id.h"
#include "platform/json/parse.h"

namespace olv::dashboard_server::routes::resources {

using utils::fail;
using utils::StatusCode;

namespace {

constexpr std::array kModelTypes{objects::ModelType::ChatLlm, objects::ModelType::Text2Video,
                                 objects::ModelType::Text2Image, objects::ModelType::TextEmbedding,
                                 objects::ModelType::Other};

std::optional<objects::ModelType> model_type(std::string_view text) {
  for (std::size_t i = 0; i < kModelTypes.size(); ++i) {
    if (olv::json::word(static_cast<olv::objects::ModelType>(i)) == text) return kModelTypes[i];
  }
  return std::nullopt;
}

std::unexpected<utils::Status> invalid(std::string message) {
  return fail(StatusCode::InvalidArgument, std::move(message));
}

}  // namespace

StatusOr<database::Value> extra_settings(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return invalid("Error parsing extraSettingsJSON: " + parsed.error().message());
  return database::Value(std::move(*parsed));
}

StatusOr<objects::Model> model_from_object(const pb::ModelObject& object, database::Value settings) {
  objects::Model model;
  model.name = object.name;
  auto entry = olv::objects::decode_binary(std::span(object.entry.data(), object.entry.size()));
  if (!entry) return invalid("ModelDownloadEntry invalid: " + entry.error().message);
  model.entry = olv::objects::write_json(*entry);
  for (const auto& text : object.model_type) {
    auto type = model_type(text);
    if (!type) return invalid("ModelType " + text + " does not exist");
    model.model_type.push_back(*type);
  }
  auto location = objects::parse_model_location(object.location);
  if (!location) return invalid("ModelLocation " + object.location + " does not exist");
  model.location = *location;
  auto safety = objects::parse_model_safety_level(object.safety_level);
  if (!safety) return invalid("ModelSafetyLevel " + object.safety_level + " does not exist");
  model.safety_level = *safety;
  model.extra_settings = std::move(settings);
  return model;
}

StatusOr<void> tools_in_workspace(const objects::Workspace& workspace, const std::vector<database::RecordId>& tools) {
  for (const auto& tool : tools) {
    if (std::find(workspace.tools.begin(), workspace.tools.end(), tool) == workspace.tools.end()) {
      return fail(StatusCode::NotFound, "Tool " + utils::record_key_literal(tool) + " not found in workspace");
    }
  }
  return {};
}

std::vector<database::RecordId> tool_ids(const std::vector<std::string>& keys) {
  std::vector<database::RecordId> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(utils::record_id("tool", key));
  return out;
}

objects::Agent agent_from_object(const pb::AgentObject& object) {
  objects::Agent agent;
  agent.name = object.name;
  agent.description = object.description;
  agent.instructions = object.instructions;
  agent.creativity = object.creativity;
  agent.timestamp_created = object.timestamp_created;
  agent.timestamp_updated = object.timestamp_updated;
  agent.tools = tool_ids(object.tools);
  return agent;
}

objects::Tool tool_from_object(const pb::ToolObject& object) {
  objects::Tool tool;
  tool.name = object.name;
  tool.description = object.description;
  tool.tool_type = object.tool_type;
  tool.config_json = object.config_json;
  tool.timestamp_created = object.timestamp_created;
  tool.timestamp_updated = object.timestamp_updated;
  return tool;
}

objects::Extension extension_from_object(const pb::ExtensionObject& object) {
  objects::Extension extension;
  extension.extension_id = object.extension_id;
  extension.name = object.name;
  extension.version = object.version;
  extension.author = object.author;
  extension.description = object.description;
  extension.package_url = object.package_url;
  extension.payload_url = object.payload_url;
  extension.payload_sha256 = object.payload_sha256;
  extension.manifest_json = object.manifest_json;
  if (object.artifact_id && !object.artifact_id->empty()) {
    extension.artifact_id = utils::record_id("artifact", *object.artifact_id);
  }
  extension.auto_install = object.auto_install;
  extension.timestamp_created = object.timestamp_created;
  extension.timestamp_updated = object.timestamp_updated;
  return extension;
}

objects::Server server_from_object(const pb::ServerObject& object) {
  objects::Server server;
  server.name = object.name;
  server.address = object.address;
  server.api_key = object.api_key;
  server.timestamp_created = object.timestamp_created;
  server.timestamp_updated = object.timestamp_updated;
  return server;
}

}  // namespace olv::dashboard_server::routes::resources
