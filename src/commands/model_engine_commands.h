#pragma once

// Commands that act on a model registered with the model engine.

#include <any>
#include <memory>
#include <string_view>

#include "src/command_bindings/command.h"
#include "src/model_engine/answer_order.h"

namespace olv::commands {

// The capability flags of the model's backend, e.g. ["toolCalling","vision"];
// {"error": "cant_get_llm", "message": ...} when the model is not registered.
command_bindings::Answer get_llm_attributes(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

// Unloads the model (its local server stops): {"status": "done"};
// {"error": "cant_unload_llm", "message": ...} when it is not registered.
command_bindings::Answer unload_model_command(command_bindings::CommandContext& ctx,
                                              const command_bindings::Args& args);

// The arrival steps of the commands that answer with a model, stop its
// answers or unload it: each takes its place in the model's answer order as
// the call reaches the core (model_engine::AnswerOrder). A payload without a
// text "modelId" takes none; its call is refused when it runs.
std::any answer_arrives(const state::AppState& state, const json::Value& payload);
std::any stop_arrives(const state::AppState& state, const json::Value& payload);
std::any unload_arrives(const state::AppState& state, const json::Value& payload);

// The place an answering command took on arrival, or, called without that
// step, one taken now.
std::shared_ptr<model_engine::AnswerOrder::Answer> answer_place(const command_bindings::CommandContext& ctx,
                                                                std::string_view model_id);

}  // namespace olv::commands
