// The interface's commands that change which extensions are installed: thin
// wrappers around the management routines and the package fetch.

#include "platform/json/write.h"
#include "src/extensions/commands.h"
#include "src/extensions/management.h"
#include "src/extensions/package.h"

namespace olv::extensions::commands {

// Success carries no data: the refreshed table stays in the registry, and a caller that wants it
// has to ask for the list.
Answer refresh_extensions(CommandContext& ctx, const Args&) {
  auto done = refresh_extensions_internal(ctx.state.extension_manager);
  if (!done) return command_bindings::fail(done.error());
  return command_bindings::nothing();
}

// Fetches the manifest for display and touches neither the registry nor the extensions folder,
// which is why the context is unused.
Answer preview_dashboard_extension_manifest(CommandContext&, const Args& args) {
  auto manifest = fetch_dashboard_extension_distribution_manifest_from_package_url(args.get<std::string>("packageUrl"));
  if (!manifest) return command_bindings::fail(manifest.error());
  return write_json(*manifest);
}

// No limits are passed, so the defaults of PayloadLimits hold, with at most 2^30 bytes for the
// payload.
Answer install_dashboard_extension(CommandContext& ctx, const Args& args) {
  auto info = install_dashboard_extension_internal(ctx.state.extension_manager,
                                                   args.get<DashboardExtensionInstallRequest>("extension"));
  if (!info) return command_bindings::fail(info.error());
  return write_json(*info);
}

Answer install_developer_extension_from_path(CommandContext& ctx, const Args& args) {
  // The namespace is spelled out because the plain name would find this command first, which takes
  // different parameters.
  auto info = extensions::install_developer_extension_from_path(ctx.state.extension_manager,
                                                                args.get<std::string>("sourcePath"));
  if (!info) return command_bindings::fail(info.error());
  return write_json(*info);
}

// The id is passed on as received; the management routine looks it up and checks its form before
// using it as a folder name.
Answer uninstall_extension(CommandContext& ctx, const Args& args) {
  auto done = uninstall_extension_internal(ctx.state.extension_manager, args.get<std::string>("extensionId"));
  if (!done) return command_bindings::fail(done.error());
  return command_bindings::nothing();
}

}  // namespace olv::extensions::commands
