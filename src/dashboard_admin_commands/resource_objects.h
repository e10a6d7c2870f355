#pragma once

// The resource records that the add and update commands of agents, models,
// tools, extensions and servers send, filled from the call's arguments. The
// timestamps stay 0: they are the dashboard's to set and never go on the wire.

#include <expected>
#include <optional>
#include <string>

#include "olv_dashboard/proto/messages.h"
#include "platform/json/fields.h"
#include "src/command_bindings/command.h"

namespace olv::dashboard_admin_commands {

// Declared in add_agent.cpp: creativity is read as u8 and widened.
olv_dashboard::AgentObject agent_object(const command_bindings::Args& args);

// Declared in add_model.cpp: kinds as their words, the entry in its compact
// binary form, extraConfig written again as compact JSON with sorted keys.
// The error is the argument rejection text for an entry that has no binary form.
std::expected<olv_dashboard::ModelObject, std::string> model_object(const command_bindings::Args& args);

// Declared in add_tool.cpp: configJson is carried as the text it is.
olv_dashboard::ToolObject tool_object(const command_bindings::Args& args);

// Declared in add_server.cpp: the API key goes into the request and nowhere else.
olv_dashboard::ServerObject server_object(const command_bindings::Args& args);

// The extension description that add_extension and update_extension take
// under "extension", as an object with camelCase keys or an array of its 11
// fields. Declared in add_extension.cpp.
struct DashboardExtensionInput {
  std::string name;
  std::string extension_id;
  std::string version;
  std::string author;
  std::string description;
  std::string package_url;
  std::string payload_url;
  std::string payload_sha256;
  std::string manifest_json;
  std::optional<std::string> artifact_id;  // "" is sent, none is not
  bool auto_install = false;

  static constexpr json::Form kJsonForm{.name = "DashboardExtensionInput", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("extension_id", r.extension_id);
    f("version", r.version);
    f("author", r.author);
    f("description", r.description);
    f("package_url", r.package_url);
    f("payload_url", r.payload_url);
    f("payload_sha256", r.payload_sha256);
    f("manifest_json", r.manifest_json);
    f("artifact_id", r.artifact_id);
    f("auto_install", r.auto_install);
  }
};
json::Status read_json(json::Node n, DashboardExtensionInput& out);
olv_dashboard::ExtensionObject extension_object(DashboardExtensionInput input);

}  // namespace olv::dashboard_admin_commands
