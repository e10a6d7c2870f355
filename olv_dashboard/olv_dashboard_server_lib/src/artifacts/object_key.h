#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "olv_dashboard/olv_dashboard_server_lib/src/objects/artifact_storage.h"

namespace olv::dashboard_server::artifacts {

using objects::ArtifactStorageConfig;
using objects::ArtifactStorageProvider;
using objects::effective_provider;
using objects::public_url;

// The name of a new object: the key prefix (without its outer "/", left out
// when nothing remains), the workspace, the group or extension segment when
// given (an empty one still makes a segment), the user key, the upload id and
// the sanitised file name, joined by "/". The middle segments are used as they
// are, so a "/" inside one adds levels.
std::string object_key(const ArtifactStorageConfig& config, std::string_view workspace,
                       const std::optional<std::string>& group, std::string_view user, std::string_view upload,
                       std::string_view filename);

// Every character but ASCII letters, digits, "-", "." and "_" becomes one "_"
// (a multi-byte character too); outer "_" go; nothing left gives "model.gguf".
std::string sanitize_filename(std::string_view filename);

}  // namespace olv::dashboard_server::artifacts
