// Stops the model's answers asked for before the stop: those streaming,
// those still being prepared and those whose calls have not started yet.
// It answers once the streams it ended are gone; the commands that read
// them end on their own.

#include "src/command_bindings/answers.h"
#include "src/commands/model_engine_commands.h"
#include "src/commands/stream_chat_command.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {

command_bindings::Answer stop_generation(command_bindings::CommandContext& ctx, const command_bindings::Args& args) {
  const std::string model_id = args.get<std::string>("modelId");
  // Taken first: without the arrival step, the stop reaches the answers
  // asked for until now.
  const auto* arrived = std::any_cast<model_engine::AnswerOrder::Stopped>(&ctx.arrival);
  const model_engine::AnswerOrder::Stopped stopped =
      arrived ? *arrived : ctx.state.model_engine->answer_order().stop_arrives(model_id);
  auto llm = ctx.state.model_engine->get_llm(model_id);
  if (!llm) return std::unexpected(json::Ordered{{"error", llm.error().message}, {"status", "get_llm_error"}});
  stopped.wait();
  return command_bindings::status_answer("done");
}

}  // namespace olv::commands
