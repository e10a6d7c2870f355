#pragma once

// The two files of the page-reading model (weights and projector): where they
// come from on the model hub, where they lie under the models folder, and
// bringing them there as one tracked download session.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "olv-objects/src/model.h"
#include "platform/url/url.h"
#include "src/document_ocr/error.h"
#include "src/download_manager/downloads.h"
#include "src/download_manager/records.h"
#include "src/state/host.h"

namespace olv::document_ocr {

inline constexpr std::string_view kOcrWeightsFile = "GLM-OCR.Q4_K_M.gguf";
inline constexpr std::string_view kOcrMmprojFile = "GLM-OCR.mmproj-Q8_0.gguf";
inline constexpr std::string_view kOcrRepository = "GLM-OCR-GGUF";
// The account that publishes the repository when OLV_OCR_HUB_ACCOUNT is unset.
inline constexpr std::string_view kDefaultOcrHubAccount = "olv-tramel";

// OLV_OCR_HUB_ACCOUNT, or the default when unset or empty.
std::string ocr_hub_account();
// The hub (OLV_HUB_URL) / account / "GLM-OCR-GGUF/resolve/main/" / file.
std::string ocr_file_address(std::string_view file);

struct OcrModelPaths {
  std::filesystem::path weights;
  std::filesystem::path mmproj;
};

// Each file where the model library finds it (or will put it). Failures:
// "OCR model URL must be valid" / "OCR mmproj URL must be valid" over the
// parser's text.
Result<OcrModelPaths> required_ocr_model_paths(const std::filesystem::path& models_folder);

// Weights then projector, as plain hub downloads marked for automatic
// download, the projector an entry of its own.
Result<std::vector<objects::ModelDownloadEntry>> required_ocr_model_entries();

// The session the two files are fetched in: "OCR assets" / the weights file.
download_manager::DownloadDescriptor ocr_download_descriptor();

// True when the local file is a regular file whose length equals the
// Content-Length a HEAD of the address answers with; false for no file, a
// non-2xx answer or an unreadable length. A failed request is the error.
Result<bool> local_file_matches_remote_size(const std::filesystem::path& path, const url::Url& address);

// Returns once both files are in place under the host's models folder,
// fetching them first when either differs from the hub's size, in a session
// of the application's `downloads`. One check and download at a time in the
// process. A paused or cancelled session ends it with the OCR failure of that
// name; a failed one ends it with the reason and the files' address.
Result<void> ensure_ocr_model_assets(const std::shared_ptr<state::Host>& app,
                                     const download_manager::Downloads& downloads);

// Both paths regular files (links followed), else the not-found failure of
// the first that is not.
Result<void> require_ocr_model_files(const OcrModelPaths& paths);

// The host's data folder joined with "model".
Result<std::filesystem::path> ocr_models_folder(const state::Host& app);

}  // namespace olv::document_ocr
