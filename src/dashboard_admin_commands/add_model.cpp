/*
 * Adds a model to a workspace and hands over the ids of its groups in the same request. The
 * arguments are first turned into a ModelObject, a step that can fail; the frame runs after that
 * has succeeded, and the answer is a CreatedModelAnswer.
 */
#include "src/dashboard_admin_commands/commands.h"
#include "src/dashboard_admin_commands/resource_objects.h"
#include "src/dashboard_commands/command_frame.h"
#include "olv-objects/src/model.h"
#include "olv-objects/src/model_binary.h"
#include "olv-objects/src/model_type.h"
#include "platform/json/write.h"

namespace olv::dashboard_admin_commands {

using namespace olv::dashboard_commands;

std::expected<olv_dashboard::ModelObject, std::string> model_object(const Args& args) {
  // The download entry travels in binary form. It is encoded first, so a failure returns before
  // the rest of the model is built.
  auto entry = objects::encode_binary(args.get<objects::ModelDownloadEntry>("downloadEntry"));
  if (!entry)
    return std::unexpected("invalid args `downloadEntry` for command `" + std::string(args.signature().name) +
                           "`: " + entry.error().message);
  olv_dashboard::ModelObject model;
  model.name = args.get<std::string>("name");
  // Types are sent as their JSON words, in the order given; duplicates are kept.
  for (auto type : args.get<std::vector<objects::ModelType>>("modelType")) model.model_type.emplace_back(json::word(type));
  model.entry = std::move(*entry);
  // A JSON value keeps its members in byte order of their keys; null is "null".
  const json::Value* extra = args.find("extraConfig");
  // A missing argument is sent as the text "null", the same as an explicit null, and never as an
  // empty string.
  model.extra_settings_json = json::dump(extra ? *extra : json::Value());
  model.location = args.get<std::string>("location");
  model.safety_level = args.get<std::string>("safetyLevel");
  return model;
}

Answer add_model(CommandContext& ctx, const Args& args) {
  static constexpr Frame kFrame{.error_key = "add_model_error"};
  auto model = model_object(args);
  // Leaves before the frame is entered, so a bad download entry is reported without a request
  // being made.
  if (!model) return command_bindings::fail(std::move(model.error()));
  return run_in_frame<op_index("AddModel")>(
      ctx, kFrame, args.get<std::string>("token"),
      olv_dashboard::AddModelObj{args.get<std::string>("workspaceId"), std::move(*model),
                                 args.get<std::vector<std::string>>("groupIds")},
      created_success<CreatedModelAnswer>{});
}

}  // namespace olv::dashboard_admin_commands
