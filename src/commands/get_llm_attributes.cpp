/*
 * Answers with the attributes of the model that modelId names, or with a cant_get_llm error
 * carrying the engine's own message when the lookup fails.
 */
#include "platform/json/write.h"
#include "src/commands/model_engine_commands.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

command_bindings::Answer get_llm_attributes(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  auto llm = ctx.state.model_engine->get_llm(args.get<std::string>("modelId"));
  if (!llm) {
    return std::unexpected(json::ObjectWriter().field("error", "cant_get_llm").field("message", llm.error().message).done());
  }
  return json::to_ordered((*llm)->get_attributes());
}

}  // namespace olv::commands
