/*
 * Asks the model engine in the shared state to unload the model given as "modelId" and answers
 * status "done"; a failure becomes an error object with the key "cant_unload_llm" and the engine's
 * own message.
 */
#include "platform/json/write.h"
#include "src/command_bindings/answers.h"
#include "src/commands/model_engine_commands.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

command_bindings::Answer unload_model_command(command_bindings::CommandContext& ctx,
                                              const command_bindings::Args& args) {
  auto unloaded = ctx.state.model_engine->unload_llm(args.get<std::string>("modelId"));
  if (!unloaded) {
    return std::unexpected(
        json::ObjectWriter().field("error", "cant_unload_llm").field("message", unloaded.error().message).done());
  }
  return command_bindings::status_answer("done");
}

}  // namespace olv::commands
