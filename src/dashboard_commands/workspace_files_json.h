#pragma once

#include "olv_dashboard/proto/messages.h"
#include "platform/json/node.h"

namespace olv::dashboard_commands {

// {"files": [each file's 18 keys, in the reply's order], "status": "ok"}
json::Ordered list_workspace_files_answer(const olv_dashboard::ListWorkspaceFilesReply& reply);

}  // namespace olv::dashboard_commands
