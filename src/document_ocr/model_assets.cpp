/*
 * Locates the two OCR model files on the hub and on disk, and downloads them when their sizes do
 * not match. ensure_ocr_model_assets drives this under a process-wide lock: it compares both files
 * with the hub, returns if they match, and otherwise runs a tracked download session and turns its
 * outcome into a result. Hub addresses used for lookups and downloads are built through
 * parse_address, so a bad hub setting ends the work before a request is sent.
 */
#include "src/document_ocr/model_assets.h"

#include <cstdlib>
#include <system_error>

#include "platform/http/client.h"
#include "platform/log/log.h"
#include "platform/runtime/rw_lock.h"
#include "src/download_manager/download_events.h"
#include "src/http_download/host_services.h"
#include "src/http_download/model_session.h"
#include "src/http_download/session_runner.h"
#include "src/http_download/size_probe.h"
#include "kavlo-core/src/hub_address.h"
#include "src/utils/huggingface_paths.h"

namespace olv::document_ocr {
namespace {

namespace fs = std::filesystem;
using download_manager::DownloadStatus;
using http_download::DownloadSessionOutcome;

// One check-and-download of the files at a time.
runtime::FairSharedMutex& asset_download_lock() {
  // Constructed on first use, which the language makes thread-safe, and shared by all callers in
  // the process.
  static runtime::FairSharedMutex lock;
  return lock;
}

Result<url::Url> parse_address(std::string_view file, std::string_view what) {
  // The hub setting is checked before an address is built from it. Its error is passed on as it
  // is, while a parse error is put under the text in `what`.
  if (auto hub = kavlo::checked_hub_base_url(); !hub) return std::unexpected(Error(std::move(hub.error())));
  auto parsed = url::parse(ocr_file_address(file));
  if (!parsed) return std::unexpected(Error(std::string(parsed.error().message())).context(std::string(what)));
  return *parsed;
}

Result<url::Url> weights_address() { return parse_address(kOcrWeightsFile, "OCR model URL must be valid"); }
Result<url::Url> mmproj_address() { return parse_address(kOcrMmprojFile, "OCR mmproj URL must be valid"); }

// After a completed download. A file still missing then is reported as
// missing, not as a cancellation the user never made. The paths are looked
// up again: a download lands in the hub folder even when a short file lay
// at an older place.
Result<void> both_files_present(const fs::path& models_folder) {
  auto paths = required_ocr_model_paths(models_folder);
  if (!paths) return std::unexpected(std::move(paths.error()));
  return require_ocr_model_files(*paths);
}

}  // namespace

std::string ocr_hub_account() {
  // The text behind this pointer belongs to the environment, so callers get a copy.
  const char* raw = std::getenv("OLV_OCR_HUB_ACCOUNT");
  if (!raw || !*raw) return std::string(kDefaultOcrHubAccount);
  return raw;
}

std::string ocr_file_address(std::string_view file) {
  return kavlo::hub_base_url() + "/" + ocr_hub_account() + "/" + std::string(kOcrRepository) + "/resolve/main/" +
         std::string(file);
}

Result<OcrModelPaths> required_ocr_model_paths(const fs::path& models_folder) {
  auto weights = weights_address();
  if (!weights) return std::unexpected(std::move(weights.error()));
  auto mmproj = mmproj_address();
  if (!mmproj) return std::unexpected(std::move(mmproj.error()));
  const std::string host = kavlo::hub_host();
  return OcrModelPaths{utils::existing_or_huggingface_output_path(models_folder, *weights, kOcrWeightsFile, host),
                       utils::existing_or_huggingface_output_path(models_folder, *mmproj, kOcrMmprojFile, host)};
}

Result<std::vector<objects::ModelDownloadEntry>> required_ocr_model_entries() {
  auto weights = weights_address();
  if (!weights) return std::unexpected(std::move(weights.error()));
  auto mmproj = mmproj_address();
  if (!mmproj) return std::unexpected(std::move(mmproj.error()));
  auto entry = [](url::Url address, std::string_view file) {
    return objects::ModelDownloadEntry{objects::NormalHttp{std::move(address), std::string(file), true, std::nullopt}};
  };
  return std::vector{entry(std::move(*weights), kOcrWeightsFile), entry(std::move(*mmproj), kOcrMmprojFile)};
}

download_manager::DownloadDescriptor ocr_download_descriptor() {
  return {download_manager::DownloadKind::ocr_asset, "OCR assets", std::string(kOcrWeightsFile), std::nullopt,
          download_manager::DownloadSource::ocr_asset_bootstrap};
}

Result<bool> local_file_matches_remote_size(const fs::path& path, const url::Url& address) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A missing file, a folder or an unreadable path answers false here, before a request is made.
  if (ec || !fs::is_regular_file(status)) return false;
  const auto local_size = fs::file_size(path, ec);
  // The file can vanish between the two calls; that too counts as no match.
  if (ec) return false;
  auto response = http::Client().send(http::Request::head(address.href()));
  // A request that fails outright is an error and ends ensure_ocr_model_assets, even if the file
  // is on disk. An answer outside 2xx only means no match, which leads to a download.
  if (!response) return fail(response.error().message);
  if (!response->ok()) return false;
  auto remote_size = http_download::content_length_from_headers(response->headers);
  // Only lengths are compared: a file cut off at 900 of 1000 bytes does not match, and neither
  // does one whose remote length is unknown.
  return remote_size && *remote_size == local_size;
}

Result<void> require_ocr_model_files(const OcrModelPaths& paths) {
  // With an error code the check does not throw, so a path that cannot be examined is reported as
  // not found. The weights are tested first and are the ones named when both files are missing.
  std::error_code ec;
  if (!fs::is_regular_file(paths.weights, ec)) return fail(OcrError::model_not_found_at(paths.weights));
  if (!fs::is_regular_file(paths.mmproj, ec)) return fail(OcrError::mmproj_not_found_at(paths.mmproj));
  return {};
}

Result<fs::path> ocr_models_folder(const state::Host& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(Error(std::move(dir.error())).context("failed to resolve app data dir for OCR model"));
  return *dir / "model";
}

Result<void> ensure_ocr_model_assets(const std::shared_ptr<state::Host>& app,
                                     const download_manager::Downloads& downloads) {
  // Held until the function returns, download included. A second caller waits here and then makes
  // its own size check, so after a successful first run it normally returns without downloading.
  std::unique_lock held(asset_download_lock());
  auto models_folder = ocr_models_folder(*app);
  if (!models_folder) return std::unexpected(std::move(models_folder.error()));
  auto paths = required_ocr_model_paths(*models_folder);
  if (!paths) return std::unexpected(std::move(paths.error()));

  auto weights = weights_address();
  auto mmproj = mmproj_address();
  if (!weights) return std::unexpected(std::move(weights.error()));
  if (!mmproj) return std::unexpected(std::move(mmproj.error()));
  auto weights_match = local_file_matches_remote_size(paths->weights, *weights);
  if (!weights_match) return std::unexpected(std::move(weights_match.error()));
  // The projector is only compared when the weights match; otherwise a download follows anyway and
  // the second request is spared.
  if (*weights_match) {
    auto mmproj_match = local_file_matches_remote_size(paths->mmproj, *mmproj);
    if (!mmproj_match) return std::unexpected(std::move(mmproj_match.error()));
    if (*mmproj_match) return {};
  }

  log::debug("document_ocr", "OCR assets missing, downloading model={} mmproj={}", paths->weights.string(),
             paths->mmproj.string());
  auto services = http_download::host_download_services(app, downloads);
  // This list is moved into the registry call, so the run below builds its own.
  auto resume_entries = required_ocr_model_entries();
  if (!resume_entries) return std::unexpected(std::move(resume_entries.error()));
  // Only the id is kept from the session; the later calls refer to the session by it.
  const std::string id =
      services.registry->find_or_create_matching_session(*services.events, ocr_download_descriptor(),
                                                         std::move(*resume_entries))
          .download_id;
  services.registry->set_running(*services.events, id);

  auto entries = required_ocr_model_entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto outcome = http_download::sync_model_entries(services, *entries, false, id, nullptr, std::nullopt);
  if (!outcome) {
    // The session shows the failure for a retry from the downloads list;
    // this run does not wait for one.
    services.registry->set_failed(*services.events, id, outcome.error());
    // With an empty file name the address ends at the folder that holds both files. This failure
    // is plain text, so its ocr_error() is empty, unlike a pause or cancellation.
    return fail("could not fetch the OCR model's files (" + outcome.error() + ") from " +
                ocr_file_address(""));
  }
  // Pausing and cancelling are regular outcomes of the run, not errors, and become OCR failures
  // here so that callers can tell them apart by kind. The path stays empty because no file is
  // missing.
  switch (*outcome) {
    case DownloadSessionOutcome::paused:
      return fail(OcrError{OcrError::download_paused, {}});
    case DownloadSessionOutcome::cancelled:
      return fail(OcrError{OcrError::download_cancelled, {}});
    case DownloadSessionOutcome::completed:
      break;
  }
  // Even after a completed run the registry has the last word: a session recorded there as paused
  // or cancelled ends as that failure. If the registry has no such session, the outcome of the run
  // stands.
  if (auto event = services.registry->get_event(id)) {
    if (event->status == DownloadStatus::paused) return fail(OcrError{OcrError::download_paused, {}});
    if (event->status == DownloadStatus::cancelled) return fail(OcrError{OcrError::download_cancelled, {}});
  }
  // Checks that the files exist but does not compare their sizes with the hub again.
  return both_files_present(*models_folder);
}

}  // namespace olv::document_ocr
