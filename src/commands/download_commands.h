#pragma once

// Bodies of the download commands: the glue between the command table and
// the download engine (src/http_download).

#include <memory>

#include "src/command_bindings/command.h"
#include "src/http_download/services.h"

namespace olv::commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// The engine's services with events to every window of the host, its data
// folder, the configured hub and the application's download sessions.
http_download::DownloadServices download_services(std::shared_ptr<state::Host> host,
                                                  const download_manager::Downloads& downloads);

Answer pause_download(CommandContext& ctx, const Args& args);
Answer resume_download(CommandContext& ctx, const Args& args);
Answer retry_download(CommandContext& ctx, const Args& args);
Answer cancel_download(CommandContext& ctx, const Args& args);
Answer stop_download(CommandContext& ctx, const Args& args);
Answer list_active_downloads(CommandContext& ctx, const Args& args);
Answer sync_downloadable_models(CommandContext& ctx, const Args& args);
Answer http_download_command(CommandContext& ctx, const Args& args);

}  // namespace olv::commands
