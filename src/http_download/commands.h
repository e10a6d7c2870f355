#pragma once

// The bodies of the download commands. Each answers like a command: a value
// that resolves the call, or an error value that rejects it. The control
// commands answer {"status": word} (command_bindings::StatusAnswer), and
// resolve their refusals with a DownloadRefusal.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "olv-objects/src/model.h"
#include "platform/json/fields.h"
#include "platform/json/node.h"
#include "platform/url/url.h"
#include "src/download_manager/event_sink.h"
#include "src/download_manager/records.h"
#include "src/http_download/planning.h"
#include "src/http_download/services.h"

namespace olv::http_download {

using CommandAnswer = std::expected<json::Ordered, json::Ordered>;

// The answer of a control command that could not act on the download
// (unknown, or in the wrong state): why, with status "error".
struct DownloadRefusal {
  std::string message;
  std::string status = "error";

  static constexpr json::Form kJsonForm{.name = "DownloadRefusal"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("message", r.message);
    f("status", r.status);
  }
};

// The answer of stop_download.
struct StoppedDownload {
  bool file_deleted = false;
  std::string status = "stopped";

  static constexpr json::Form kJsonForm{.name = "StoppedDownload"};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("file_deleted", r.file_deleted);
    f("status", r.status);
  }
};

// The answer of sync_downloadable_models: the session the models are fetched in.
struct StartedDownload {
  std::string download_id;
  std::string status = "started";

  static constexpr json::Form kJsonForm{.name = "StartedDownload", .rename = json::camel_case};
  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("download_id", r.download_id);
    f("status", r.status);
  }
};

json::Status read_json(json::Node n, DownloadRefusal& out);
json::Status read_json(json::Node n, StoppedDownload& out);
json::Status read_json(json::Node n, StartedDownload& out);
json::Ordered write_json(const DownloadRefusal& answer);
json::Ordered write_json(const StoppedDownload& answer);
json::Ordered write_json(const StartedDownload& answer);

inline constexpr std::string_view kDownloadProgress = "onDownloadProgress";

CommandAnswer pause_download(const DownloadServices& services, const std::string& download_id);
CommandAnswer resume_download(const DownloadServices& services, const std::string& download_id);
CommandAnswer retry_download(const DownloadServices& services, const std::string& download_id);
CommandAnswer cancel_download(const DownloadServices& services, const std::string& download_id);
CommandAnswer stop_download(const DownloadServices& services, const std::string& filename, bool delete_file);
CommandAnswer list_active_downloads(const DownloadServices& services);

CommandAnswer sync_downloadable_models(const DownloadServices& services,
                                       std::vector<objects::ModelDownloadEntry> models, bool is_auto_downloading,
                                       std::optional<download_manager::DownloadDescriptor> descriptor,
                                       std::optional<std::string> dashboard_token, ArtifactLinkSlot client_slot);

// Fetches the files into a folder of the application-data folder and sends
// every progress value to `window` as "onDownloadProgress". Answers
// {"status": "done"} when the list has ended, and an error when a file gave up.
CommandAnswer http_download_command(const DownloadServices& services,
                                    const std::vector<std::pair<url::Url, std::string>>& url_and_output_names,
                                    const std::string& persist_folder, download_manager::EventSink& window);

}  // namespace olv::http_download
