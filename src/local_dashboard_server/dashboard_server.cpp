#include "src/local_dashboard_server/dashboard_server.h"

#include "olv_dashboard/olv_dashboard_server_lib/src/routes/olv_dashboard_routes.h"
#include "olv_dashboard/proto/service/dashboard_server.h"
#include "olv_dashboard/proto/service/reflection.h"

namespace olv::local_dashboard_server {

std::expected<std::unique_ptr<olv_dashboard::transport::Server>, std::string> start_server_from_listener(
    olv_dashboard::transport::Listener listener) {
  auto reflection = olv_dashboard::ReflectionService::build_default();
  if (!reflection) return std::unexpected(reflection.error());
  olv_dashboard::transport::ServerOptions options;
  options.services.push_back(*reflection);
  options.services.push_back(std::make_shared<olv_dashboard::DashboardServer>(
      olv_dashboard::DashboardServer(std::make_shared<dashboard_server::routes::OlvDashboardRoutes>())
          .with_decoding_limit(olv_dashboard::kLocalDashboardMessageLimit)
          .with_encoding_limit(olv_dashboard::kLocalDashboardMessageLimit)));
  return olv_dashboard::transport::Server::start(std::move(listener), std::move(options));
}

}  // namespace olv::local_dashboard_server
