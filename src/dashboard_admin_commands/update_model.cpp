/*
 * Builds the model from the arguments, then sends it with its workspace and model ids in one
 * framed call whose reply text is ignored.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

Answer update_model(CommandContext& ctx, const Args& args) {
  // Shares "client_not_defined" with add_model, though it builds its request late.
  static constexpr Frame kFrame{.error_key = "update_model_error", .authorize_after_lock = true};
  auto model = model_object(args);
  // A model that cannot be built ends the command here, before the frame is entered, so nothing is
  // sent.
  if (!model) return command_bindings::fail(std::move(model.error()));
  return run_in_frame<op_index("UpdateModel")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::UpdateModelObj{args.get<std::string>("workspaceId"), args.get<std::string>("modelId"),
                                    std::move(*model)},
      ignore_reply{});
}

}  // namespace olv::dashboard_admin_commands
