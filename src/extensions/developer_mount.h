#pragma once

// Developer mounts: a folder under the extensions root holding only the
// marker ".olv-dev-source", whose text is the canonical source folder.

#include <expected>
#include <filesystem>
#include <string>

namespace olv::extensions {

std::expected<void, std::string> create_developer_mount(const std::filesystem::path& source,
                                                        const std::filesystem::path& mount_path);

// Clears whatever stands at the mount path: nothing is fine, a link is removed
// as a link, anything else with all its contents. An entry that cannot be
// examined is an error, never taken for nothing.
std::expected<void, std::string> remove_existing_extension_mount(const std::filesystem::path& mount_path);

}  // namespace olv::extensions
