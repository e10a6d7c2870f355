#pragma once

// The registry commands of the interface. Each answers its value or rejects
// the call with one JSON string.

#include "src/command_bindings/command.h"

namespace olv::extensions::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

Answer list_extensions(CommandContext& ctx, const Args& args);
Answer get_extension_info(CommandContext& ctx, const Args& args);
Answer get_extension_base_url(CommandContext& ctx, const Args& args);
Answer validate_extension(CommandContext& ctx, const Args& args);
Answer refresh_extensions(CommandContext& ctx, const Args& args);
Answer preview_dashboard_extension_manifest(CommandContext& ctx, const Args& args);
Answer install_dashboard_extension(CommandContext& ctx, const Args& args);
Answer install_developer_extension_from_path(CommandContext& ctx, const Args& args);
Answer uninstall_extension(CommandContext& ctx, const Args& args);
Answer extension_invoke_native(CommandContext& ctx, const Args& args);

}  // namespace olv::extensions::commands
