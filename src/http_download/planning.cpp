#include "src/http_download/planning.h"

#include <variant>

#include "platform/url/percent_encode.h"

namespace olv::http_download {
namespace {

using download_manager::DownloadDescriptor;
using download_manager::HttpDownloadRequest;

std::optional<std::string> replace_suffix(const std::string& text, const std::string& suffix,
                                          const std::string& replacement) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size()) + replacement;
}

}  // namespace

DownloadDescriptor infer_download_descriptor(const std::vector<objects::ModelDownloadEntry>& entries) {
  DownloadDescriptor d;
  d.kind = download_manager::DownloadKind::generic;
  d.source = download_manager::DownloadSource::generic;
  d.display_name = "Download";
  for (const auto& entry : entries) {
    const std::string* file = nullptr;
    if (auto* http = std::get_if<objects::NormalHttp>(&entry.source)) file = &http->output_file;
    if (auto* artifact = std::get_if<objects::DashboardArtifact>(&entry.source)) file = &artifact->output_file;
    if (file) {
      d.display_name = *file;
      d.filename = *file;
      break;
    }
  }
  return d;
}

std::vector<HttpDownloadRequest> expand_normal_http_downloads(const std::filesystem::path& models_folder,
                                                              const url::Url& url, std::string_view output_file,
                                                              const std::optional<std::string>& mmproj_path,
                                                              std::string_view hub_host) {
  std::vector<HttpDownloadRequest> out;
  out.push_back({url, utils::local_huggingface_output_path(models_folder, url, output_file, hub_host)});
  if (!mmproj_path) return out;

  const std::string model_name = utils::strip_huggingface_repo_prefix(url, output_file, hub_host);
  const std::string projector_name = utils::strip_huggingface_repo_prefix(url, *mmproj_path, hub_host);
  const std::string address = url.href();
  auto projector_text = replace_suffix(address, url::percent_encode_unreserved(model_name), url::percent_encode_unreserved(projector_name));
  if (!projector_text) projector_text = replace_suffix(address, model_name, projector_name);
  if (!projector_text) return out;
  auto projector_url = url::parse(*projector_text);
  if (!projector_url) return out;
  out.push_back({*projector_url,
                 utils::local_huggingface_output_path(models_folder, *projector_url, *mmproj_path, hub_host)});
  return out;
}

std::expected<void, std::string> push_dashboard_artifact_download(std::vector<HttpDownloadRequest>& requests,
                                                                  const std::filesystem::path& models_folder,
                                                                  std::string_view artifact_id,
                                                                  std::string_view output_file,
                                                                  const ArtifactLinkSlot& client_slot,
                                                                  const std::optional<std::string>& token) {
  if (!client_slot) return std::unexpected(std::string(kNoDashboardClient));
  if (!token) return std::unexpected(std::string(kNoDashboardToken));
  auto link = client_slot->create_artifact_download_url(*token, artifact_id);
  if (!link) return std::unexpected(std::move(link.error()));
  auto parsed = url::parse(*link);
  if (!parsed) return std::unexpected(std::string(parsed.error().message()));
  requests.push_back({std::move(*parsed), models_folder / utils::safe_relative_path(std::filesystem::path(output_file))});
  return {};
}

std::vector<std::filesystem::path> planned_output_paths(const objects::ModelDownloadEntry& entry,
                                                        const std::filesystem::path& models_folder,
                                                        std::string_view hub_host) {
  std::vector<std::filesystem::path> out;
  if (auto* http = std::get_if<objects::NormalHttp>(&entry.source)) {
    for (auto& request : expand_normal_http_downloads(models_folder, http->url, http->output_file, http->mmproj_path,
                                                      hub_host))
      out.push_back(std::move(request.output_path));
  } else if (auto* artifact = std::get_if<objects::DashboardArtifact>(&entry.source)) {
    out.push_back(models_folder / utils::safe_relative_path(artifact->output_file));
    if (artifact->mmproj_artifact_id && artifact->mmproj_output_file)
      out.push_back(models_folder / utils::safe_relative_path(*artifact->mmproj_output_file));
  }
  return out;
}

}  // namespace olv::http_download
