// Where the answers, stops and unloads of a model take their places: as
// their calls reach the core, before their tasks run, so that a stop sent
// right after a chat ends that chat however late its task starts.

#include "src/commands/model_engine_commands.h"
#include "src/model_engine/model_engine.h"

namespace olv::commands {
namespace {

const std::string* model_id_of(const json::Value& payload) {
  if (!payload.is_object()) return nullptr;
  auto id = payload.find("modelId");
  return id != payload.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::any answer_arrives(const state::AppState& state, const json::Value& payload) {
  const std::string* id = model_id_of(payload);
  if (!id || !state.model_engine) return {};
  return state.model_engine->answer_order().answer_arrives(*id);
}

std::any stop_arrives(const state::AppState& state, const json::Value& payload) {
  const std::string* id = model_id_of(payload);
  if (!id || !state.model_engine) return {};
  return state.model_engine->answer_order().stop_arrives(*id);
}

std::any unload_arrives(const state::AppState& state, const json::Value& payload) {
  const std::string* id = model_id_of(payload);
  if (!id || !state.model_engine) return {};
  return state.model_engine->answer_order().unload_arrives(*id);
}

std::shared_ptr<model_engine::AnswerOrder::Answer> answer_place(const command_bindings::CommandContext& ctx,
                                                                std::string_view model_id) {
  using Place = std::shared_ptr<model_engine::AnswerOrder::Answer>;
  if (const Place* taken = std::any_cast<Place>(&ctx.arrival)) return *taken;
  return ctx.state.model_engine->answer_order().answer_arrives(model_id);
}

}  // namespace olv::commands
