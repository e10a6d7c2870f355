/*
 * Adds an extension to a workspace. Unlike an agent or a tool, the extension arrives as one record
 * under the key "extension"; it is read into a DashboardExtensionInput, then moved into the
 * protocol's object and sent through the frame.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

json::Status read_json(json::Node n, DashboardExtensionInput& out) { return json::read_fields(n, out); }

olv_dashboard::ExtensionObject extension_object(DashboardExtensionInput input) {
  olv_dashboard::ExtensionObject extension;
  // Fields are paired by name, so the two structs may declare them in different orders. The input
  // is taken by value, which lets its contents be moved.
  json::assign_by_name(extension, std::move(input));
  return extension;
}

Answer add_extension(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "add_extension_error"};
  return run_in_frame<op_index("AddExtension")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddExtensionObj{args.get<std::string>("workspaceId"),
                                     extension_object(args.get<DashboardExtensionInput>("extension"))},
      created_success<CreatedIdAnswer>{});
}

}  // namespace olv::dashboard_admin_commands
