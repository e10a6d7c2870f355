#pragma once

// The bodies of the dashboard administration commands, one file each, bound
// by name in register.cpp. They run in the dashboard command frame
// (src/dashboard_commands/command_frame.h).

#include "src/command_bindings/command.h"

namespace olv::dashboard_admin_commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// Folder sharing.
Answer link_workspace_folder_to_group(CommandContext& ctx, const Args& args);

// Invitations an administrator sends or withdraws.
Answer invite_user(CommandContext& ctx, const Args& args);
Answer delete_invite(CommandContext& ctx, const Args& args);
Answer unlink_workspace_folder_from_group(CommandContext& ctx, const Args& args);

// Artifacts.
Answer list_artifacts(CommandContext& ctx, const Args& args);
Answer delete_artifact(CommandContext& ctx, const Args& args);

// Artifact storage endpoints.
Answer list_artifact_endpoints(CommandContext& ctx, const Args& args);
Answer create_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer update_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer delete_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer set_active_artifact_endpoint(CommandContext& ctx, const Args& args);

}  // namespace olv::dashboard_admin_commands
