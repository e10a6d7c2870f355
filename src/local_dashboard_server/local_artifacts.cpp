#include "src/local_dashboard_server/local_artifacts.h"

#include "platform/log/log.h"
#include "src/local_dashboard_server/artifact_server.h"

namespace olv::local_dashboard_server {

std::expected<void, std::string> start_local_artifacts(const std::filesystem::path& folder) {
  auto base_url = start_local_artifact_download_server(folder);
  if (!base_url) return std::unexpected(base_url.error());
  log::debug("lumvel_lib::local_dashboard_server", "local artifact file server at {}", *base_url);
  return {};
}

}  // namespace olv::local_dashboard_server
