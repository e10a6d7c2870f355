/*
 * Starts the artifact file server once per process and registers its folder and address with the
 * dashboard server. The mutex is held throughout, so simultaneous first calls run one after the
 * other.
 */
#include "src/local_dashboard_server/local_artifacts.h"

#include <mutex>
#include <optional>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/local_storage.h"
#include "platform/log/log.h"
#include "src/local_dashboard_server/artifact_server.h"

namespace olv::local_dashboard_server {

std::expected<std::string, std::string> start_local_artifacts(const std::filesystem::path& folder) {
  // The dashboard server keeps one root and one address per process: a
  // later start shares the first file server.
  static std::mutex mutex;
  static std::optional<std::string> started;
  std::lock_guard lock(mutex);
  // The folder of a later call is ignored: after a start on /a, a call with /b yields the address
  // that serves /a.
  if (started) return *started;

  auto base_url = start_local_artifact_download_server(folder);
  if (!base_url) return std::unexpected(base_url.error());
  if (auto root = dashboard_server::artifacts::set_local_artifact_root(folder); !root) {
    return std::unexpected(root.error().message);
  }
  if (auto set = dashboard_server::artifacts::set_local_artifact_base_url(*base_url); !set) {
    return std::unexpected(set.error().message);
  }
  log::debug("lumvel_lib::local_dashboard_server", "local artifact file server at {}", *base_url);
  // Recorded last, so a remembered address always has its root and base URL set.
  started = *base_url;
  return base_url;
}

}  // namespace olv::local_dashboard_server
