#pragma once

// The bodies of the dashboard commands, one file each, bound by name in
// register.cpp.

#include "src/command_bindings/command.h"

namespace olv::dashboard_commands {

using command_bindings::Answer;
using command_bindings::Args;
using command_bindings::CommandContext;

// Uploads from a local path, with progress events to the calling window.
Answer upload_file_from_path(CommandContext& ctx, const Args& args);
Answer upload_workspace_file_from_path(CommandContext& ctx, const Args& args);
Answer replace_workspace_file_from_path(CommandContext& ctx, const Args& args);

// Workspace files and folders.
Answer list_workspace_files(CommandContext& ctx, const Args& args);
Answer count_workspace_files(CommandContext& ctx, const Args& args);
Answer create_workspace_folder(CommandContext& ctx, const Args& args);
Answer create_workspace_file_download_link(CommandContext& ctx, const Args& args);
Answer rename_workspace_file(CommandContext& ctx, const Args& args);
Answer move_workspace_file(CommandContext& ctx, const Args& args);
Answer delete_workspace_file(CommandContext& ctx, const Args& args);
Answer update_workspace_file_permissions(CommandContext& ctx, const Args& args);

// Artifacts.
Answer create_artifact_download_link(CommandContext& ctx, const Args& args);

// Account.
Answer login(CommandContext& ctx, const Args& args);
Answer register_user(CommandContext& ctx, const Args& args);  // "register"
Answer forgot_password(CommandContext& ctx, const Args& args);
Answer change_password(CommandContext& ctx, const Args& args);
Answer resend_activation_email(CommandContext& ctx, const Args& args);
Answer get_user_info(CommandContext& ctx, const Args& args);

// Invitations and membership.
Answer accept_invite(CommandContext& ctx, const Args& args);
Answer reject_invite(CommandContext& ctx, const Args& args);
Answer leave_workspace(CommandContext& ctx, const Args& args);
Answer delete_user(CommandContext& ctx, const Args& args);

// Feedback.
Answer get_dashboard_feedback(CommandContext& ctx, const Args& args);
Answer delete_dashboard_feedback(CommandContext& ctx, const Args& args);
Answer export_feedback_json(CommandContext& ctx, const Args& args);

// Dashboard synchronisation.
Answer get_and_sync_dashboard(CommandContext& ctx, const Args& args);
Answer get_available_resources(CommandContext& ctx, const Args& args);

// Reachability and user search.
Answer test_dashboard_online(CommandContext& ctx, const Args& args);
Answer search_user(CommandContext& ctx, const Args& args);
// Group administration (the other group commands are administration commands).
Answer add_group(CommandContext& ctx, const Args& args);

// A local file's name, bytes and size; no dashboard involved.
Answer read_file_bytes(CommandContext& ctx, const Args& args);

}  // namespace olv::dashboard_commands
