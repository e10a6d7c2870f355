#pragma once

#include <filesystem>
#include <string_view>

#include "platform/docstore/error.h"

namespace olv::docstore {

// Names the storage engine of earlier versions wrote into its folder: exactly
// "CURRENT", or beginning "LOG", "MANIFEST-" or "OPTIONS-", or ending ".sst"
// (case-sensitive; ".sst" alone counts). Store files never carry such a name.
bool is_legacy_marker(std::string_view name);

// True when one of the folder's own entries (files and subfolders, not deeper) is a
// legacy marker. A path whose metadata cannot be read (typically: missing) answers
// false; a folder that cannot be listed fails with the I/O error.
Result<bool> has_legacy_markers(const std::filesystem::path& folder);

}  // namespace olv::docstore
