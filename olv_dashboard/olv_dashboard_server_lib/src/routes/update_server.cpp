// UpdateServer: name, address, access key and update time as the request
// carries them; the creation time is kept.
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_families.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resource_objects.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/resources.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/utils/time.h"

namespace olv::dashboard_server::routes {

namespace {
constexpr resources::UpdateKind kUpdateServer{"server", "manage_servers", &objects::Workspace::servers, "Server id {} not found",
                                        "Server id {} not found"};
}

StatusOr<pb::StandardReply> update_server(const RecordId& caller, const pb::UpdateServerObj& request) {
  // Must precede the conversion in build, which dereferences the optional server.
  if (!request.server) return utils::fail(utils::StatusCode::NotFound, "Server Object not found");
  auto check = [](const objects::Workspace&) -> StatusOr<void> { return {}; };
  // The conversion sees only the request, so a server sent without some value does not fall back
  // to the stored one. The creation time is the single exception, copied from the stored record
  // after the conversion so that it overrides what the request gave.
  auto build = [&](objects::Server stored) -> StatusOr<objects::Server> {
    objects::Server next = resources::server_from_object(*request.server);
    next.timestamp_created = stored.timestamp_created;
    return next;
  };
  // The record is addressed by the request's own server_id, not by an id inside the server object.
  return resources::update<objects::Server>(kUpdateServer, caller, request.workspace_id, request.server_id, check, build);
}

}  // namespace olv::dashboard_server::routes
