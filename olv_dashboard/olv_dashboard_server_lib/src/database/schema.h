#pragma once

#include <array>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/database/error.h"
#include "platform/docstore/session.h"

namespace olv::dashboard_server::database {

// The dashboard's tables, schemaless, in schema order.
inline constexpr std::array<std::string_view, 18> kCoreTables{
    "user",          "workspace",         "group",        "role",           "model",
    "agent",         "tool",              "extension",    "server",         "pending_invite",
    "activation_token", "password_reset", "artifact",     "artifact_endpoint", "feedback_entry",
    "workspace_file", "workspace_folder_group_link", "workspace_filesystem_sandbox_grant"};

// Defines the 18 tables, the indexes over the fields the routes look records up
// by, and runs the one migration: every group without
// allow_local_message_retention_on_removal gets false (a group holding null
// keeps it). Runs at every opening. The steps are independent: one that fails
// is logged and the others still run; only a store that refuses every step is
// an error (its first error).
DbResult<void> ensure_core_schema(const docstore::Session& session);

}  // namespace olv::dashboard_server::database
