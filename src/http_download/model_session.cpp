#include "src/http_download/model_session.h"

#include <variant>

#include "platform/log/log.h"
#include "platform/runtime/spawn.h"
#include "src/http_download/session_runner.h"

namespace olv::http_download {

using download_manager::DownloadStatus;
using download_manager::HttpDownloadRequest;

std::expected<DownloadSessionOutcome, std::string> sync_model_entries(const DownloadServices& services,
                                                    const std::vector<objects::ModelDownloadEntry>& entries,
                                                    bool is_auto_downloading, const std::string& id,
                                                    const ArtifactLinkSlot& client_slot,
                                                    const std::optional<std::string>& token) {
  auto models_folder = services.models_folder();
  if (!models_folder) return std::unexpected(std::move(models_folder.error()));
  std::vector<HttpDownloadRequest> requests;
  for (const auto& entry : entries) {
    if (auto* http = std::get_if<objects::NormalHttp>(&entry.source)) {
      if (is_auto_downloading && !http->auto_download) continue;
      for (auto& r : expand_normal_http_downloads(*models_folder, http->url, http->output_file, http->mmproj_path,
                                                  services.hub_host))
        requests.push_back(std::move(r));
    } else if (auto* artifact = std::get_if<objects::DashboardArtifact>(&entry.source)) {
      if (is_auto_downloading && !artifact->auto_download) continue;
      if (auto pushed = push_dashboard_artifact_download(requests, *models_folder, artifact->artifact_id,
                                                         artifact->output_file, client_slot, token);
          !pushed)
        return std::unexpected(std::move(pushed.error()));
      if (artifact->mmproj_artifact_id && artifact->mmproj_output_file) {
        if (auto pushed = push_dashboard_artifact_download(requests, *models_folder, *artifact->mmproj_artifact_id,
                                                           *artifact->mmproj_output_file, client_slot, token);
            !pushed)
          return std::unexpected(std::move(pushed.error()));
      }
    }
  }
  log::debug("http_download", "Downloading:\nnormal_urls_and_outputs = {}", download_manager::debug_string(requests));
  return execute_http_download_session(services, id, std::move(requests));
}

void run_model_download_session(const DownloadServices& services, const std::string& id,
                                const std::vector<objects::ModelDownloadEntry>& entries, bool is_auto_downloading,
                                const ArtifactLinkSlot& client_slot, const std::optional<std::string>& token) {
  if (!services.registry->start_run(*services.events, id)) return;
  auto synced = sync_model_entries(services, entries, is_auto_downloading, id, client_slot, token);
  if (synced) return;
  auto event = services.registry->get_event(id);
  if (!event || event->status == DownloadStatus::paused || event->status == DownloadStatus::cancelled ||
      event->status == DownloadStatus::failed)
    return;
  services.registry->set_failed(*services.events, id, synced.error());
}

void spawn_model_download_session(DownloadServices services, std::string id,
                                  std::vector<objects::ModelDownloadEntry> entries, bool is_auto_downloading,
                                  ArtifactLinkSlot client_slot, std::optional<std::string> token) {
  runtime::spawn([services = std::move(services), id = std::move(id), entries = std::move(entries),
                  is_auto_downloading, client_slot = std::move(client_slot), token = std::move(token)] {
    run_model_download_session(services, id, entries, is_auto_downloading, client_slot, token);
  });
}

}  // namespace olv::http_download
