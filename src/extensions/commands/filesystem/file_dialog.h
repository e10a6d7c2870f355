#pragma once

// open_file_dialog's pieces that other host commands share: the text form of
// a chosen path, and the files the user picked for each extension in this
// run (the only local files an extension may upload).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace olv::extensions::host {

// A chosen path as text: its bytes read as UTF-8, ill-formed sequences
// replaced by U+FFFD.
std::string file_path_to_string(std::string_view path_bytes);

// Records the canonical form of each path (paths that cannot be made
// canonical are left out).
void remember_picked_files(std::string_view extension_id, const std::vector<std::string>& path_bytes);
// Whether the canonical form of `path` was picked for `extension_id` in this
// run; false when it cannot be made canonical.
bool was_picked_for(std::string_view extension_id, const std::filesystem::path& path);

}  // namespace olv::extensions::host
