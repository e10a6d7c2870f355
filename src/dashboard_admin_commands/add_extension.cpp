#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, DashboardExtensionInput& out) {
  return json::Struct("DashboardExtensionInput")
      .field("name", out.name)
      .field("extensionId", out.extension_id)
      .field("version", out.version)
      .field("author", out.author)
      .field("description", out.description)
      .field("packageUrl", out.package_url)
      .field("payloadUrl", out.payload_url)
      .field("payloadSha256", out.payload_sha256)
      .field("manifestJson", out.manifest_json)
      .field("artifactId", out.artifact_id)
      .field("autoInstall", out.auto_install)
      .read(n);
}

olv_dashboard::ExtensionObject extension_object(DashboardExtensionInput input) {
  olv_dashboard::ExtensionObject extension;
  extension.name = std::move(input.name);
  extension.extension_id = std::move(input.extension_id);
  extension.version = std::move(input.version);
  extension.author = std::move(input.author);
  extension.description = std::move(input.description);
  extension.package_url = std::move(input.package_url);
  extension.payload_url = std::move(input.payload_url);
  extension.payload_sha256 = std::move(input.payload_sha256);
  extension.manifest_json = std::move(input.manifest_json);
  extension.artifact_id = std::move(input.artifact_id);
  extension.auto_install = input.auto_install;
  return extension;
}

Answer add_extension(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "add_extension_error"};
  return run_in_frame<op_index("AddExtension")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddExtensionObj{args.get<std::string>("workspaceId"),
                                     extension_object(args.get<DashboardExtensionInput>("extension"))},
      created_success{"createdId"});
}

}  // namespace olv::dashboard_admin_commands
