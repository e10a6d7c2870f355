#pragma once

#include "olv_dashboard/proto/messages.h"
#include "src/command_bindings/command.h"

namespace olv::dashboard_commands {

// The selection that listing and counting share: the workspace, the optional
// parent and path prefix as sent, the recursion flag, extension-scoped
// entries always included and no extension named.
inline olv_dashboard::ListWorkspaceFilesObj workspace_file_query(const command_bindings::Args& args) {
  olv_dashboard::ListWorkspaceFilesObj query;
  query.workspace_id = args.get<std::string>("workspaceId");
  query.parent_id = args.get<std::optional<std::string>>("parentId");
  query.path_prefix = args.get<std::optional<std::string>>("pathPrefix");
  query.recursive = args.get<bool>("recursive");
  query.include_extension_scoped = true;
  return query;
}

}  // namespace olv::dashboard_commands
