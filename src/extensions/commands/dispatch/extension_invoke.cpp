/*
 * Carries an extension's call from the IPC arguments to the body that answers it. The outer
 * command unpacks the arguments and converts the result, while the inner router takes its table as
 * a parameter and so can run on another one. Each refusal ends the call before a body has run.
 */
#include "src/extensions/commands/dispatch/extension_invoke.h"

namespace olv::extensions::host {

HostAnswer invoke_host_command(command_bindings::CommandContext& ctx, const HostCommandTable& table,
                               std::string_view extension_id, std::string_view command, const json::Value& args,
                               const std::optional<std::string>& dashboard_token) {
  std::optional<LoadedExtension> extension;
  {
    // This block ends the read guard before the body runs, so a body can take the registry guard
    // itself, as list_extensions does.
    auto manager = ctx.state.extension_manager->read();
    auto it = manager->extensions.find(std::string(extension_id));
    if (it == manager->extensions.end()) return host_fail("extension not found: " + std::string(extension_id));
    // A refresh or uninstall may replace the entry while the command runs.
    extension.emplace(it->second);
  }
  // The alias must be resolved before the permission check, since permissions are tied to full
  // names: "getFile" is judged as "filesystem_get_file". Error texts still quote the name as sent.
  const std::string_view name = map_alias(command);
  if (name != "get_app_info" && !is_command_allowed(extension->manifest, name)) {
    return host_fail("command '" + std::string(command) + "' is not allowed for extension '" +
                     std::string(extension_id) + "'");
  }
  const HostHandler* body = table.find(name);
  if (!body) return host_fail("unsupported extension command: " + std::string(command));
  const HostRequest request{ctx, extension_id, *extension, name, args, dashboard_token};
  return (*body)(request);
}

command_bindings::Answer extension_invoke(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  const std::string extension_id = args.get<std::string>("extensionId");
  const std::string command = args.get<std::string>("command");
  // The request holds its arguments by reference, so an absent "args" needs a value that outlives
  // the call.
  static const json::Value null_args;
  const json::Value* value = args.find("args");
  const std::optional<std::string> token = args.get<std::optional<std::string>>("dashboardToken");
  auto answer = invoke_host_command(ctx, host_command_table(), extension_id, command, value ? *value : null_args, token);
  if (!answer) return command_bindings::fail(std::move(answer.error()));
  return json::Ordered(std::move(*answer));
}

}  // namespace olv::extensions::host
