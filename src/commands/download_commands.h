#pragma once

// Bodies of the download commands: the glue between the command table and
// the download engine (src/http_download).

#include "src/command_bindings/command.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

Answer pause_download(CommandContext& ctx, const Args& args);
Answer resume_download(CommandContext& ctx, const Args& args);
Answer retry_download(CommandContext& ctx, const Args& args);
Answer cancel_download(CommandContext& ctx, const Args& args);
Answer stop_download(CommandContext& ctx, const Args& args);
Answer list_active_downloads(CommandContext& ctx, const Args& args);
Answer sync_downloadable_models(CommandContext& ctx, const Args& args);
Answer http_download_command(CommandContext& ctx, const Args& args);

}  // namespace olv::commands
