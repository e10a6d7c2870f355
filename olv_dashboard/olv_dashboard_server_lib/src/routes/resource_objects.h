#pragma once

// How the protocol's resource objects become stored records, shared by the
// adds and the updates. Texts are copied as sent; only a model's settings,
// download entry, types, location and safety level are parsed.

#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/agent.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/extension.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/model.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/tool.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/workspace.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes::resources {

namespace pb = olv_dashboard;
using utils::StatusOr;

// One JSON value of any type; InvalidArgument "Error parsing extraSettingsJSON: <parser's text>".
StatusOr<database::Value> extra_settings(std::string_view text);

// The rest of a model, checked in this order: the download entry (its compact
// form; bytes after it are ignored), each type (exact words), the location and
// the safety level. The first failure is InvalidArgument.
StatusOr<objects::Model> model_from_object(const pb::ModelObject& object, database::Value extra_settings);

// Every tool of an agent must be one the workspace lists: NotFound
// "Tool <key in key notation> not found in workspace" for the first that is not.
StatusOr<void> tools_in_workspace(const objects::Workspace& workspace, const std::vector<database::RecordId>& tools);

std::vector<database::RecordId> tool_ids(const std::vector<std::string>& keys);
objects::Agent agent_from_object(const pb::AgentObject& object);
objects::Tool tool_from_object(const pb::ToolObject& object);
objects::Extension extension_from_object(const pb::ExtensionObject& object);
objects::Server server_from_object(const pb::ServerObject& object);

}  // namespace olv::dashboard_server::routes::resources
