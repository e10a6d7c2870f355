#pragma once

// The built-in tools as host commands: the seven tools a model uses, and the
// same tools seen as one tool server.

#include <string_view>

#include "platform/json/node.h"
#include "src/extensions/commands/dispatch/host_command.h"

namespace olv::extensions::host {

inline constexpr std::string_view kBuiltinServerId = "olv-tramel-builtin";

// One descriptor per built-in tool definition, in definition order:
// {"capability","description","id","name","serverId","source"}.
json::Value extension_builtin_tool_definitions();
// {"id":"olv-tramel-builtin","kind":"builtin","name":"Olv Tramel built-in tools"}
json::Value builtin_tool_server_entry();

// Runs one of the seven tool commands by name (the document tools read the
// app database and what the last chat answered from `state`); any other name fails with
// "unsupported built-in tool command: <name>".
HostAnswer extension_invoke_builtin_tool(std::string_view name, const json::Value& args, const state::AppState& state);
// mcp_invoke_tool: "toolId" (or "tool_id") with "arguments" (or "args").
HostAnswer extension_invoke_builtin_mcp_tool(const json::Value& args, const state::AppState& state);

}  // namespace olv::extensions::host
