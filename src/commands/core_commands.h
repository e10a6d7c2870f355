#pragma once

// Bodies of the core commands built in this module; register.cpp binds them
// in the command table.

#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// Interface log
// The workspaces of every synchronised dashboard, from the stored rows.
Answer get_cross_dashboard_workspaces(CommandContext& ctx, const Args& args);

Answer add_log(CommandContext& ctx, const Args& args);
Answer get_logs(CommandContext& ctx, const Args& args);
Answer clear_logs(CommandContext& ctx, const Args& args);

// Settings record
Answer get_settings(CommandContext& ctx, const Args& args);
Answer set_settings(CommandContext& ctx, const Args& args);

// Data removal
Answer delete_all_data(CommandContext& ctx, const Args& args);
Answer purge_persist_folder(CommandContext& ctx, const Args& args);

// Installation identity (see get_installation_diagnostics.h)
Answer get_installation_diagnostics(CommandContext& ctx, const Args& args);

// Small commands
Answer convert_to_core_url(CommandContext& ctx, const Args& args);
Answer detect_language(CommandContext& ctx, const Args& args);
Answer is_debug_mode(CommandContext& ctx, const Args& args);
Answer get_model_unload_time(CommandContext& ctx, const Args& args);
Answer get_local_dashboard_url(CommandContext& ctx, const Args& args);

}  // namespace olv::commands
