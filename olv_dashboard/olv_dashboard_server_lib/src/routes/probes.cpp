// Echo and GetInfo: the probes clients call to test a connection.
#include "olv_dashboard/olv_dashboard_server_lib/src/objects/server_config.h"
#include "olv_dashboard/olv_dashboard_server_lib/src/routes/accounts.h"

namespace olv::dashboard_server::routes {

pb::StandardReply echo(pb::EchoObj request) { return pb::StandardReply{std::move(request.msg), "ok"}; }

StatusOr<pb::GetInfoReply> get_info() {
  auto config = objects::server_config();
  if (!config) return utils::fail(utils::StatusCode::Internal, config.error());
  pb::GetInfoReply reply;
  reply.info = pb::Info{(*config)->name};
  return reply;
}

}  // namespace olv::dashboard_server::routes
