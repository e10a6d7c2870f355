#include "src/command_bindings/describe.h"
#include "src/command_bindings/registrations.h"
#include "src/extensions/commands.h"
#include "src/extensions/commands/dispatch/extension_invoke.h"
#include "src/extensions/extension_manager.h"
#include "src/extensions/install_request.h"
#include "src/extensions/package.h"
#include "src/extensions/validate_extension.h"

void olv::command_bindings::register_extension_commands(Table& t) {
  using namespace olv::extensions::commands;
  t.bind("list_extensions", list_extensions);
  t.bind("get_extension_info", get_extension_info);
  t.bind("get_extension_base_url", get_extension_base_url);
  t.bind("validate_extension", validate_extension);
  t.bind("refresh_extensions", refresh_extensions);
  t.bind("preview_dashboard_extension_manifest", preview_dashboard_extension_manifest);
  t.bind("install_dashboard_extension", install_dashboard_extension);
  t.bind("install_developer_extension_from_path", install_developer_extension_from_path);
  t.bind("uninstall_extension", uninstall_extension);
  t.bind("extension_invoke", olv::extensions::host::extension_invoke);
  t.bind("extension_invoke_native", extension_invoke_native);
  namespace ext = olv::extensions;
  constexpr std::string_view kModule = "olv::extensions";
  describe<ext::ExtensionInfo>(t, " Public extension metadata surfaced to the UI.", kModule);
  describe<ext::ValidationReport>(t, " Validation summary for an extension package.", kModule);
  describe<ext::DashboardExtensionInstallRequest>(t, "", kModule);
  describe<ext::DashboardExtensionDistributionManifest>(t, "", kModule);
}
