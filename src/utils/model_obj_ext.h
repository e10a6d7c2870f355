#pragma once

// The download entry a dashboard model carries as bytes.

#include <expected>
#include <string>

#include "olv-objects/src/model.h"
#include "olv_dashboard/proto/messages.h"

namespace olv::utils {

// Decodes the compact binary entry at the start of `model.entry`; bytes after
// it are ignored. The error describes the fault.
std::expected<objects::ModelDownloadEntry, std::string> to_model_download_entry(
    const olv_dashboard::ModelObject& model);

}  // namespace olv::utils
