// Stops the answer a model is streaming, and those it is still preparing. It
// answers once the stopped request is gone from the model's server; the
// command that reads that stream ends on its own once the backend closes it.

#include "src/command_bindings/answers.h"
#include "src/commands/stream_chat_command.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

command_bindings::Answer stop_generation(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  auto llm = ctx.state.model_engine->get_llm(args.get<std::string>("modelId"));
  if (!llm) return std::unexpected(json::Ordered{{"error", llm.error().message}, {"status", "get_llm_error"}});
  (*llm)->stop_chat();
  return command_bindings::status_answer("done");
}

}  // namespace olv::commands
