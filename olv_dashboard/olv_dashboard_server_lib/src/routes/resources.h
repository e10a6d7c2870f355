#pragma once

// The operations on a workspace's models, agents, tools, extensions and
// servers: add, update, delete, and link to or unlink from a group. Each takes
// the caller's record id (from check_auth) and the decoded request.

#include "olv_dashboard/olv_dashboard_server_lib/src/database/value_codec.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/status.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::dashboard_server::routes {

namespace pb = olv_dashboard;
using database::RecordId;
using utils::StatusOr;

StatusOr<pb::ObjectAddedReply> add_model(const RecordId& caller, const pb::AddModelObj& request);
StatusOr<pb::ObjectAddedReply> add_agent(const RecordId& caller, const pb::AddAgentObj& request);
StatusOr<pb::ObjectAddedReply> add_tool(const RecordId& caller, const pb::AddToolObj& request);
StatusOr<pb::ObjectAddedReply> add_extension(const RecordId& caller, const pb::AddExtensionObj& request);
StatusOr<pb::ObjectAddedReply> add_server(const RecordId& caller, const pb::AddServerObj& request);

StatusOr<pb::StandardReply> update_model(const RecordId& caller, const pb::UpdateModelObj& request);
StatusOr<pb::StandardReply> update_agent(const RecordId& caller, const pb::UpdateAgentObj& request);
StatusOr<pb::StandardReply> update_tool(const RecordId& caller, const pb::UpdateToolObj& request);
StatusOr<pb::StandardReply> update_extension(const RecordId& caller, const pb::UpdateExtensionObj& request);
StatusOr<pb::StandardReply> update_server(const RecordId& caller, const pb::UpdateServerObj& request);

StatusOr<pb::StandardReply> delete_model(const RecordId& caller, const pb::DeleteModelObj& request);
StatusOr<pb::StandardReply> delete_agent(const RecordId& caller, const pb::DeleteAgentObj& request);
StatusOr<pb::StandardReply> delete_tool(const RecordId& caller, const pb::DeleteToolObj& request);
StatusOr<pb::StandardReply> delete_extension(const RecordId& caller, const pb::DeleteExtensionObj& request);
StatusOr<pb::StandardReply> delete_server(const RecordId& caller, const pb::DeleteServerObj& request);

StatusOr<pb::StandardReply> link_model(const RecordId& caller, const pb::LinkModelObj& request);
StatusOr<pb::StandardReply> link_agent(const RecordId& caller, const pb::LinkAgentObj& request);
StatusOr<pb::StandardReply> link_tool(const RecordId& caller, const pb::LinkToolObj& request);
StatusOr<pb::StandardReply> link_extension(const RecordId& caller, const pb::LinkExtensionObj& request);

StatusOr<pb::StandardReply> unlink_model(const RecordId& caller, const pb::UnlinkModelObj& request);
StatusOr<pb::StandardReply> unlink_agent(const RecordId& caller, const pb::UnlinkAgentObj& request);
StatusOr<pb::StandardReply> unlink_tool(const RecordId& caller, const pb::UnlinkToolObj& request);
StatusOr<pb::StandardReply> unlink_extension(const RecordId& caller, const pb::UnlinkExtensionObj& request);

}  // namespace olv::dashboard_server::routes
