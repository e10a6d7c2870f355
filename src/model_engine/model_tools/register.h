#pragma once

// The makers of the built-in tools, registered once at start-up with the
// application state the tools read. Each request's agent gets fresh tools
// bound to that request's thread.

#include "src/model_engine/model_tools/document_access.h"
#include "src/model_engine/models/rig/builtin_tools.h"

namespace olv::model_engine::model_tools {

// Registers every tool built so far under its name; a tool that joins later
// adds its line to the table in register.cpp.
void register_builtin_tools(BuiltinTools& tools, DocumentToolState state);

}  // namespace olv::model_engine::model_tools
