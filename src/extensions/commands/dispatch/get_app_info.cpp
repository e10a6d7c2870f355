/*
 * Builds the report that tells an extension which host features it can use, reading nothing but
 * its id and manifest. Each feature has a section whose "enabled" flag follows the manifest's
 * permissions, or is fixed at true for the tools, which need none. The sections only describe: the
 * actual decision on a call is made by is_command_allowed, so a change to the permission of a
 * command has to be made in both places.
 */
#include "src/extensions/commands/dispatch/get_app_info.h"

#include "src/extensions/commands/dispatch/builtin_tools.h"
#include "src/extensions/commands/dispatch/families.h"

namespace olv::extensions::host {

namespace {

constexpr int kApiVersion = 1;
constexpr std::string_view kExtensionRoot = "/extension";
constexpr std::string_view kPersistedRootPattern = "/extensions/<extension-id>";

json::Value strings(std::initializer_list<std::string_view> items) {
  json::Value out = json::Value::array();
  for (std::string_view s : items) out.push_back(s);
  return out;
}

}  // namespace

json::Value extension_filesystem_capabilities(const ExtensionManifest& m) {
  // These literals must equal the group permissions in host_command.cpp, or the report would
  // promise commands that the router refuses.
  const bool read = m.has_permission("filesystem_read");
  const bool write = m.has_permission("filesystem_write");
  const bool remove = m.has_permission("filesystem_delete");
  json::Value commands = json::Value::array();
  auto add = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) commands.push_back(n);
  };
  // Each operation is listed under its alias and its full name, as both are accepted by the
  // router. A manifest with only filesystem_read gets six names, the pairs for get file, download
  // link and list dir, and a manifest with none of the three permissions gets an empty array with
  // "enabled" false.
  if (write) add({"uploadFile", "filesystem_upload_file"});
  if (read) {
    add({"getFile", "filesystem_get_file", "getDownloadLinkFile", "filesystem_get_download_link_file", "listDir",
         "filesystem_list_dir"});
  }
  if (remove) add({"deleteFile", "filesystem_delete_file"});
  return {{"enabled", read || write || remove},
          {"apiVersion", kApiVersion},
          {"commands", std::move(commands)},
          {"aliasRoot", kExtensionRoot},
          {"persistedRootPattern", kPersistedRootPattern},
          {"supportsFiles", true},
          {"requiresDashboardToken", false},
          {"authentication", "host-proxied"}};
}

// Stricter than the filesystem section: "enabled" needs read and write together, whereas one
// permission of the three is enough there. The command list is copied from that section, so it
// still follows the single permissions.
json::Value extension_storage_capabilities(const ExtensionManifest& m) {
  const json::Value filesystem = extension_filesystem_capabilities(m);
  auto commands = filesystem.find("commands");
  return {{"enabled", m.has_permission("filesystem_read") && m.has_permission("filesystem_write")},
          {"apiVersion", kApiVersion},
          {"root", kExtensionRoot},
          {"persistedRootPattern", kPersistedRootPattern},
          {"commands", commands != filesystem.end() ? *commands : json::Value::array()},
          {"requiresActiveArtifactEndpoint", true},
          {"supportsFiles", true}};
}

json::Value extension_builtin_tools_capabilities() {
  // Fixed at true because the router admits these commands without a permission. The names repeat
  // those bound in register_tool_host_commands and have to be kept in step with them.
  return {{"enabled", true},
          {"apiVersion", kApiVersion},
          {"commands", strings({"calculator", "web_search", "extract_webpage_text", "browse_and_extract",
                                "documents_in_conversation", "search_documents", "read_document"})},
          {"mcpCommands", strings({"mcp_list_resources", "mcp_invoke_tool"})},
          {"tools", extension_builtin_tool_definitions()}};
}

json::Value extension_builtin_tools_mcp_capabilities() {
  return {{"enabled", true},
          {"apiVersion", kApiVersion},
          {"commands", strings({"mcp_list_resources", "mcp_invoke_tool"})},
          {"servers", json::Value::array({builtin_tool_server_entry()})}};
}

// The order of the assignments does not show in the answer, because json::Value keeps object keys
// in byte order.
json::Value get_app_info(std::string_view extension_id, const ExtensionManifest& m) {
  json::Value out = json::Value::object();
  out["extensionId"] = extension_id;
  out["apiVersion"] = kApiVersion;
  out["app"] = "olv-tramel";
  out["email"] = {{"enabled", m.has_permission("send_email")},
                  {"apiVersion", kApiVersion},
                  {"commands", strings({"send_email"})},
                  {"supportsCcAuthenticatedUser", true},
                  {"supportsReplyToAuthenticatedUser", true},
                  {"supportsFromAuthenticatedUser", true},
                  {"supportsAttachments", false},
                  {"supportsBcc", false}};
  // This section is the key-value storage_ commands under the "storage" permission;
  // "extensionStorage" below depends on the filesystem permissions instead.
  out["storage"] = {{"enabled", m.has_permission("storage")},
                    {"apiVersion", kApiVersion},
                    {"commands", strings({"storage_put", "storage_get", "storage_delete", "storage_list"})}};
  out["filesystem"] = extension_filesystem_capabilities(m);
  out["extensionStorage"] = extension_storage_capabilities(m);
  // The function names are listed whether or not native_code is granted, so a caller has to look
  // at "enabled" as well.
  json::Value functions = json::Value::array();
  for (const std::string& name : m.native_function_names()) functions.push_back(name);
  out["nativeCode"] = {{"enabled", m.has_permission("native_code")},
                       {"protocol", "stdio-json-v1"},
                       {"functions", std::move(functions)}};
  out["tools"] = extension_builtin_tools_capabilities();
  out["mcp"] = extension_builtin_tools_mcp_capabilities();
  return out;
}

void register_capability_host_commands(HostCommandTable& t) {
  t.bind("get_app_info", [](const HostRequest& r) -> HostAnswer {
    return get_app_info(r.extension_id, r.extension.manifest);
  });
}

}  // namespace olv::extensions::host
