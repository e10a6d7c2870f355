#pragma once

#include "src/command_bindings/command.h"

namespace olv::dashboard_commands {

// Connects to `dashboardUrl` and puts the holder into the shared slot.
command_bindings::Answer init_client(command_bindings::CommandContext& ctx, const command_bindings::Args& args);

}  // namespace olv::dashboard_commands
