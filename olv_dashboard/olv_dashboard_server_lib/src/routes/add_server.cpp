// AddServer: a server of a workspace; its access key is stored sealed.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"

namespace olv::dashboard_server::routes {

namespace {
// Adding a server hands resources::add a prepare callback that only converts the request's object,
// and a link callback that does nothing.
constexpr resources::AddKind kAddServer{"server", "servers", "manage_servers", "Update workspace error: "};
}

StatusOr<pb::ObjectAddedReply> add_server(const RecordId& caller, const pb::AddServerObj& request) {
  // Refused before resources::add is called, so prepare can dereference the field without a check
  // of its own.
  if (!request.server) return utils::fail(utils::StatusCode::NotFound, "Server Object not found");
  // The store and workspace go unnamed because the conversion needs neither: nothing in the server
  // is compared with what the workspace holds.
  auto prepare = [&](const database::Store&, const objects::Workspace&) -> StatusOr<objects::Server> {
    return resources::server_from_object(*request.server);
  };
  auto link = [](const database::Store&, const RecordId&) -> StatusOr<void> { return {}; };
  return resources::add<objects::Server>(kAddServer, caller, request.workspace_id, prepare, link);
}

}  // namespace olv::dashboard_server::routes
