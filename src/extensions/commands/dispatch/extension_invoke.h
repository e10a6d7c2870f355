#pragma once

// extension_invoke: finds the calling extension in the registry, maps the
// aliases, checks the command against the manifest's permissions and runs
// the command's body from the host command table.

#include <optional>
#include <string>
#include <string_view>

#include "src/command_bindings/command.h"
#include "src/extensions/commands/dispatch/host_command.h"

namespace olv::extensions::host {

// The router on `table`. The registry is held for reading only while the
// caller's entry is copied.
HostAnswer invoke_host_command(command_bindings::CommandContext& ctx, const HostCommandTable& table,
                               std::string_view extension_id, std::string_view command, const json::Value& args,
                               const std::optional<std::string>& dashboard_token);

// The IPC command: "extensionId", "command", "args", "dashboardToken".
command_bindings::Answer extension_invoke(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

}  // namespace olv::extensions::host
