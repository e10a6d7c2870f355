#pragma once

// Turning catalogue entries into files to fetch: the descriptor of a session
// the interface described by none, the requests of a plain HTTP entry (with
// its projector file), and the request of a dashboard artifact, whose address
// is a download link the connected dashboard gives.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv-objects/src/model.h"
#include "src/download_manager/records.h"
#include "src/utils/huggingface_paths.h"

namespace olv::http_download {

inline constexpr std::string_view kNoDashboardClient = "Dashboard artifact downloads require a dashboard client";
inline constexpr std::string_view kNoDashboardToken = "Dashboard artifact downloads require a dashboard token";
inline constexpr std::string_view kDashboardNotConnected = "Dashboard client is not connected";

// The dashboard connection as downloads see it: the one call they need,
// made on the connected client while the client slot's write lock is held.
class ArtifactLinkSource {
 public:
  virtual ~ArtifactLinkSource() = default;
  // The download link of an artifact, with the token as the call's
  // "authorization"; kDashboardNotConnected when no dashboard is connected,
  // the failed call's status text otherwise.
  virtual std::expected<std::string, std::string> create_artifact_download_url(std::string_view token,
                                                                              std::string_view artifact_id) = 0;
};

// Null when the caller has no dashboard client holder to give.
using ArtifactLinkSlot = std::shared_ptr<ArtifactLinkSource>;

// The first plain HTTP or dashboard entry's output file as display name and
// file name, else "Download" without a file name; kind and source generic.
download_manager::DownloadDescriptor infer_download_descriptor(
    const std::vector<objects::ModelDownloadEntry>& entries);

// The model file's request and, when a projector path is given and its
// address can be derived from the model's, the projector's request.
std::vector<download_manager::HttpDownloadRequest> expand_normal_http_downloads(
    const std::filesystem::path& models_folder, const url::Url& url, std::string_view output_file,
    const std::optional<std::string>& mmproj_path, std::string_view hub_host = utils::kDefaultHubHost);

// Appends the request of one artifact: its dashboard download link, written to
// the models folder joined with the output file's safe relative form.
std::expected<void, std::string> push_dashboard_artifact_download(
    std::vector<download_manager::HttpDownloadRequest>& requests, const std::filesystem::path& models_folder,
    std::string_view artifact_id, std::string_view output_file, const ArtifactLinkSlot& client_slot,
    const std::optional<std::string>& token);

// The output paths an entry's files get; used to find temporary files of a
// session that is cancelled while nothing of it streams. Dashboard artifacts
// need no link for this.
std::vector<std::filesystem::path> planned_output_paths(const objects::ModelDownloadEntry& entry,
                                                        const std::filesystem::path& models_folder,
                                                        std::string_view hub_host = utils::kDefaultHubHost);

}  // namespace olv::http_download
