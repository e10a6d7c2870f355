#pragma once

// The local files the user picked for each extension in this run, through
// the extension's file dialog. An extension may upload only these: its page
// must not be able to send any file of the user's to a workspace.

#include <filesystem>
#include <string_view>

namespace olv::extensions::filesystem {

// Remembers the path's canonical form (as given when it cannot be resolved).
void record_picked_file(std::string_view extension_id, const std::filesystem::path& path);
// True when the canonical form of `path` was picked for this extension.
bool was_picked_for(std::string_view extension_id, const std::filesystem::path& path);

}  // namespace olv::extensions::filesystem
