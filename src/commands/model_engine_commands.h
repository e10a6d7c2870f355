#pragma once

// Commands that act on a model registered with the model engine.

#include "src/command_bindings/command.h"

namespace olv::commands {

// The capability flags of the model's backend, e.g. ["toolCalling","vision"];
// {"error": "cant_get_llm", "message": ...} when the model is not registered.
command_bindings::Answer get_llm_attributes(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

// Unloads the model (its local server stops): {"status": "done"};
// {"error": "cant_unload_llm", "message": ...} when it is not registered.
command_bindings::Answer unload_model_command(command_bindings::CommandContext& ctx,
                                              const command_bindings::Args& args);

}  // namespace olv::commands
