/*
 * Carries out the download commands on top of the session registry, which holds each session's
 * status, and the transfer manager, which stops running transfers. The control commands check the
 * recorded status first, then act, and change the registry and the manager in an order that
 * matters. Resuming and retrying spawn a new run for the same session id, while syncing models
 * spawns one only for a newly created session. The plain URL download has no session id here: it
 * checks its paths, starts the list and forwards progress until the list ends.
 */
#include "src/http_download/commands.h"

#include <system_error>

#include "platform/json/format.h"
#include "platform/json/write.h"
#include "platform/log/log.h"
#include "src/command_bindings/answers.h"
#include "src/http_download/model_session.h"
#include "src/http_download/session_runner.h"
#include "src/utils/contained_path.h"

namespace olv::http_download {

OLV_JSON_FIELDS_IO(DownloadRefusal)
OLV_JSON_FIELDS_IO(StoppedDownload)
OLV_JSON_FIELDS_IO(StartedDownload)

namespace {

using download_manager::DownloadStatus;
using download_manager::RunRequest;

constexpr std::string_view kCommandsLog = "commands::downloads";

// How long a cancel waits for the session's tasks to end before it removes
// their temporary files.
constexpr auto kCancelSettle = std::chrono::seconds(30);

json::Ordered status(std::string_view value) { return command_bindings::status_answer(value); }

CommandAnswer refusal(std::string_view message) {
  return write_json(DownloadRefusal{.message = std::string(message)});
}

// The same body as refusal, but on the error side, so the call rejects. pause_download uses it
// when the status allowed a pause and the manager still could not stop the transfer.
std::unexpected<json::Ordered> rejection(std::string_view message) {
  return std::unexpected(write_json(DownloadRefusal{.message = std::string(message)}));
}

// The temporary files of everything the session would fetch.
void delete_session_temp_files(const DownloadServices& services, const std::string& id) {
  // Outputs come from two sources: plain requests already name their files, while model entries
  // must be planned again to learn theirs. Without a models folder the planned paths cannot be
  // worked out, and only those of the requests are handled.
  std::vector<std::filesystem::path> outputs;
  for (const auto& r : services.registry->get_http_requests(id)) outputs.push_back(r.output_path);
  if (auto entries = services.registry->get_resume_entries(id); entries && !entries->empty()) {
    if (auto models = services.models_folder()) {
      for (const auto& entry : *entries)
        for (auto& path : planned_output_paths(entry, *models, services.hub_host)) outputs.push_back(std::move(path));
    }
  }
  for (const auto& output : outputs) {
    const auto temp = download_manager::get_temp_file_path(output);
    std::error_code ec;
    // remove returns false both for a file that was never there and on an error, so neither stops
    // the loop nor is logged. An output listed twice is harmless for the same reason.
    if (std::filesystem::remove(temp, ec)) log::debug(kCommandsLog, "Successfully deleted temporary file: {}", temp.string());
  }
}

// A session of an earlier run of the application: only its record is left,
// naming the partial files it wrote.
std::optional<CommandAnswer> cancel_recorded_session(const DownloadServices& services, const std::string& id) {
  const auto records = services.partial_files();
  // An empty result means that no record exists, and cancel_download then answers that the
  // download was not found. A record with an empty file list still counts as cancelled.
  if (!records) return std::nullopt;
  auto files = records->recall(id);
  if (!files) return std::nullopt;
  for (const auto& temp : *files) {
    if (!temp.filename().native().ends_with(download_manager::kTempSuffix)) continue;  // never a final file
    download_manager::DownloadManager::delete_tracked_file(temp);
  }
  // Forgotten last: if the application ends during the loop, the record still names the files that
  // are left, and a second cancel can finish the work.
  records->forget(id);
  return status("cancelled");
}

}  // namespace

CommandAnswer pause_download(const DownloadServices& services, const std::string& download_id) {
  auto event = services.registry->get_event(download_id);
  if (!event) return refusal("Download not found");
  if (event->status != DownloadStatus::queued && event->status != DownloadStatus::running)
    return refusal("Download is not running");
  // Passing false keeps the partial files, so a later resume can go on from their size. The
  // registry is marked paused only after the stop succeeded; when it fails, the status is left as
  // it was.
  if (auto stopped = services.transfer.manager->stop_download_by_id(download_id, false); !stopped)
    return rejection(stopped.error());
  services.registry->set_paused(*services.events, download_id);
  return status("paused");
}

CommandAnswer resume_download(const DownloadServices& services, const std::string& download_id) {
  auto event = services.registry->get_event(download_id);
  if (!event) return refusal("Download not found");
  if (event->status != DownloadStatus::paused) return refusal("Download is not paused");
  auto entries = services.registry->get_resume_entries(download_id);
  if (!entries) return refusal("Download cannot be resumed");
  // A paused session started from plain requests is run again from them: it
  // has no entries to plan, and finding nothing to fetch would complete it.
  auto requests = services.registry->get_http_requests(download_id);
  // The status read above may have changed by now, for instance through a second resume call, so
  // the registry is asked again with the status it must still have. Nothing is spawned unless it
  // accepts.
  switch (services.registry->request_run(download_id, DownloadStatus::paused)) {
    case RunRequest::not_found: return refusal("Download not found");
    case RunRequest::wrong_status: return refusal("Download is not paused");
    case RunRequest::accepted: break;
  }
  if (!requests.empty()) {
    spawn_http_download_session(services, download_id, std::move(requests));
  } else {
    // The run starts as a manual one, without a client slot or dashboard token: those are
    // arguments of the sync call, and resuming receives neither.
    spawn_model_download_session(services, download_id, std::move(*entries), false, nullptr, std::nullopt);
  }
  return status("resumed");
}

CommandAnswer retry_download(const DownloadServices& services, const std::string& download_id) {
  auto event = services.registry->get_event(download_id);
  if (!event) return refusal("Download not found");
  if (event->status != DownloadStatus::failed) return refusal("Download is not failed");
  auto requests = services.registry->get_http_requests(download_id);
  auto entries = services.registry->get_resume_entries(download_id);
  // Either source is enough to retry. With one request and no entries the requests are run again;
  // with no requests and two entries the entries are planned again. This check is also what allows
  // *entries to be dereferenced below, since that branch is reached only when requests is empty.
  if (requests.empty() && (!entries || entries->empty())) return refusal("Download cannot be retried");
  switch (services.registry->request_run(download_id, DownloadStatus::failed)) {
    case RunRequest::not_found: return refusal("Download not found");
    case RunRequest::wrong_status: return refusal("Download is not failed");
    case RunRequest::accepted: break;
  }
  if (!requests.empty()) {
    spawn_http_download_session(services, download_id, std::move(requests));
  } else {
    spawn_model_download_session(services, download_id, std::move(*entries), false, nullptr, std::nullopt);
  }
  return status("retrying");
}

CommandAnswer cancel_download(const DownloadServices& services, const std::string& download_id) {
  auto event = services.registry->get_event(download_id);
  if (!event) {
    if (auto cancelled = cancel_recorded_session(services, download_id)) return std::move(*cancelled);
    return refusal("Download not found");
  }
  // A failed session can be cancelled too, instead of retried: its
  // temporary files go.
  if (!download_manager::is_active(event->status) && event->status != DownloadStatus::failed) {
    return refusal("Download cannot be cancelled");
  }
  // The status changes before any transfer is told to stop. A failed stop is only logged, unlike
  // in pause_download, because a paused or failed session normally has nothing streaming and must
  // still get its cleanup.
  services.registry->set_cancelled(*services.events, download_id);
  auto& manager = *services.transfer.manager;
  if (auto stopped = manager.stop_download_by_id(download_id, true); !stopped)
    log::debug(kCommandsLog, "Nothing streaming to stop for {}: {}", download_id, stopped.error());
  // Files that were not streaming (a paused session, a file between two
  // attempts or still being probed) leave temporary files too: end the run,
  // let its tasks finish, then remove them all. Final files stay.
  manager.cancel_run(download_id);
  // The wait has to come before the removal: a task still running could create its temporary file
  // again after it was deleted.
  manager.wait_until_idle(download_id, kCancelSettle);
  delete_session_temp_files(services, download_id);
  // The record goes after the files it names, so an interruption before this point leaves them
  // traceable by cancel_recorded_session.
  if (auto records = services.partial_files()) records->forget(download_id);
  return status("cancelled");
}

CommandAnswer stop_download(const DownloadServices& services, const std::string& filename, bool delete_file) {
  auto [session_id, result] = services.transfer.manager->stop_download(filename, delete_file);
  if (!result) {
    log::debug(kCommandsLog, "Failed to stop download for {}: {}", filename, result.error());
    return refusal(result.error());
  }
  log::debug(kCommandsLog, "Stop signal sent for download: {}", filename);
  // A file fetched outside a session has no id, and then there is no status to change. Otherwise
  // stopping one file by name marks its whole session: cancelled when the file was to be deleted,
  // paused when it was kept, which lets resume_download pick it up again.
  if (session_id) {
    if (delete_file) {
      services.registry->set_cancelled(*services.events, *session_id);
    } else {
      services.registry->set_paused(*services.events, *session_id);
    }
  }
  // file_deleted reports what the manager answered, not the delete_file argument.
  return write_json(StoppedDownload{.file_deleted = *result});
}

CommandAnswer list_active_downloads(const DownloadServices& services) {
  json::Ordered list = json::Ordered::array();
  for (const auto& event : services.registry->list_active_downloads()) list.push_back(write_json(event));
  return list;
}

CommandAnswer sync_downloadable_models(const DownloadServices& services,
                                       std::vector<objects::ModelDownloadEntry> models, bool is_auto_downloading,
                                       std::optional<download_manager::DownloadDescriptor> descriptor,
                                       std::optional<std::string> dashboard_token, ArtifactLinkSlot client_slot) {
  const auto d = descriptor ? *descriptor : infer_download_descriptor(models);
  // A matching session is reused instead of fetching the same models twice. The caller then gets
  // the existing id, and this call's client slot, token and automatic flag go unused. The models
  // are only moved from afterwards, since the search needs them.
  auto found = services.registry->find_or_create_matching_session(*services.events, d, models);
  if (found.created) {
    spawn_model_download_session(services, found.download_id, std::move(models), is_auto_downloading,
                                 std::move(client_slot), std::move(dashboard_token));
  }
  return write_json(StartedDownload{.download_id = found.download_id});
}

CommandAnswer http_download_command(const DownloadServices& services,
                                    const std::vector<std::pair<url::Url, std::string>>& url_and_output_names,
                                    const std::string& persist_folder, download_manager::EventSink& window) {
  // An unset app_data_dir is turned into an error value so that one check covers both cases. The
  // error's own text is dropped in favour of the fixed message below.
  auto data_dir = services.app_data_dir ? services.app_data_dir()
                                        : std::expected<std::filesystem::path, std::string>(std::unexpected(""));
  if (!data_dir) return std::unexpected(json::Ordered("Needs a persistent directory for downloading!"));
  // Links on the way are resolved: the folder and every file must stay
  // inside the data folder, whatever a link there points to.
  const auto relative = utils::safe_relative_path(persist_folder);
  const auto outside = [&] {
    return std::unexpected(json::Ordered("persistFolder must lie inside the data folder: " +
                                         json::clip_argument(persist_folder)));
  };
  auto folder = utils::resolve_inside(*data_dir, relative);
  if (!folder) return outside();
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec || !std::filesystem::is_directory(*folder, ec)) {
    return std::unexpected(json::Ordered("Should be able to create all folders!"));
  }
  std::vector<download_manager::HttpDownloadRequest> requests;
  for (const auto& [url, name] : url_and_output_names) {
    // Resolved from the data folder again rather than from *folder, so links in the whole path are
    // followed for each name. One name that leads outside refuses the whole list before any
    // transfer starts, although the folder has been created by then.
    auto file = utils::resolve_inside(*data_dir, relative / utils::safe_relative_path(std::filesystem::path(name)));
    if (!file) return outside();
    requests.push_back({url, *file});
  }
  auto progress = download_urls(std::move(requests), services.transfer);
  if (!progress) {
    return std::unexpected(
        json::ObjectWriter().field("error", "download_urls_error").field("message", progress.error()).done());
  }
  // A failure does not end the loop, because other files may still be arriving. If the values are
  // 40, the failure token and 70, all three reach the window, the loop runs on until 100 or the
  // end of the channel, and the answer is the error below. A failed emit, in contrast, returns at
  // once without waiting for the list.
  bool gave_up = false;
  while (auto value = progress->values.recv()) {
    if (auto emitted = window.emit(kDownloadProgress, json::Ordered(*value)); !emitted)
      return std::unexpected(json::ObjectWriter().field("error", emitted.error()).done());
    if (*value == kFailureToken) gave_up = true;
    if (*value == 100) break;
  }
  // The list has ended; say so only when every file arrived.
  if (gave_up) {
    return std::unexpected(
        json::ObjectWriter().field("error", "download_failed").field("message", progress->failure_text()).done());
  }
  return status("done");
}

}  // namespace olv::http_download
