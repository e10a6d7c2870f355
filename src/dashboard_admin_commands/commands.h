/*
 * Gives the commands one common signature: named arguments come in through Args, and the Answer
 * carries either a result or a failure. A typical body reads the token, builds a protocol request
 * from the other arguments and hands both to run_in_frame with a function that shapes the reply.
 * How failures look is set per command by its Frame, so commands differ in this.
 */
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
// Reads just the token and "inviteId"; the request names no workspace.
Answer delete_invite(CommandContext& ctx, const Args& args);
Answer unlink_workspace_folder_from_group(CommandContext& ctx, const Args& args);

// Artifacts.
Answer list_artifacts(CommandContext& ctx, const Args& args);
// Needs both "workspaceId" and "artifactId" beside the token.
Answer delete_artifact(CommandContext& ctx, const Args& args);

// Artifact storage endpoints.
Answer list_artifact_endpoints(CommandContext& ctx, const Args& args);
// Its fields come as one record under "payload", not as separate arguments; the record is
// CreateArtifactEndpointPayload in endpoint_payloads.h.
Answer create_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer update_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer delete_artifact_endpoint(CommandContext& ctx, const Args& args);
Answer set_active_artifact_endpoint(CommandContext& ctx, const Args& args);

// Workspace administration.
Answer create_workspace(CommandContext& ctx, const Args& args);
Answer rename_workspace(CommandContext& ctx, const Args& args);
Answer delete_workspace(CommandContext& ctx, const Args& args);
Answer remove_user_from_workspace(CommandContext& ctx, const Args& args);

// Group administration (add_group is a dashboard command).
Answer rename_group(CommandContext& ctx, const Args& args);
// Uses the same frame settings as delete_workspace, apart from the prefix of the failure text.
Answer delete_group(CommandContext& ctx, const Args& args);
Answer update_group_settings(CommandContext& ctx, const Args& args);
Answer add_user_to_group(CommandContext& ctx, const Args& args);
Answer remove_user_from_group(CommandContext& ctx, const Args& args);
Answer set_group_member_permissions(CommandContext& ctx, const Args& args);

// Role administration.
Answer add_role(CommandContext& ctx, const Args& args);
Answer update_role(CommandContext& ctx, const Args& args);
// Drops the dashboard's reply, whereas delete_group and delete_workspace pass it on.
Answer delete_role(CommandContext& ctx, const Args& args);
Answer assign_role_to_user(CommandContext& ctx, const Args& args);
Answer remove_role_from_user(CommandContext& ctx, const Args& args);

// Resources of a workspace: agents, models, tools, extensions and servers.
Answer add_agent(CommandContext& ctx, const Args& args);
Answer update_agent(CommandContext& ctx, const Args& args);
Answer delete_agent(CommandContext& ctx, const Args& args);
Answer link_agent(CommandContext& ctx, const Args& args);
Answer unlink_agent(CommandContext& ctx, const Args& args);
// Can fail before the frame is entered, when "downloadEntry" cannot be encoded.
Answer add_model(CommandContext& ctx, const Args& args);
Answer update_model(CommandContext& ctx, const Args& args);
Answer delete_model(CommandContext& ctx, const Args& args);
Answer link_model(CommandContext& ctx, const Args& args);
Answer unlink_model(CommandContext& ctx, const Args& args);
// Does not report the new id, unlike add_agent, add_model and add_extension.
Answer add_tool(CommandContext& ctx, const Args& args);
Answer update_tool(CommandContext& ctx, const Args& args);
Answer delete_tool(CommandContext& ctx, const Args& args);
Answer link_tool(CommandContext& ctx, const Args& args);
Answer unlink_tool(CommandContext& ctx, const Args& args);
// Takes one record under "extension"; add_agent and add_tool take flat arguments.
Answer add_extension(CommandContext& ctx, const Args& args);
Answer update_extension(CommandContext& ctx, const Args& args);
Answer delete_extension(CommandContext& ctx, const Args& args);
// The extension's id is read from the key "dashboardExtensionId".
Answer link_extension(CommandContext& ctx, const Args& args);
Answer unlink_extension(CommandContext& ctx, const Args& args);
// Like add_tool, succeeds without reporting the new id.
Answer add_server(CommandContext& ctx, const Args& args);
Answer update_server(CommandContext& ctx, const Args& args);
Answer delete_server(CommandContext& ctx, const Args& args);

}  // namespace olv::dashboard_admin_commands
