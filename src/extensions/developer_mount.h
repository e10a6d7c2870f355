#pragma once

// Developer mounts: a folder under the extensions root holding only the
// marker ".olv-dev-source", whose text is the canonical source folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace olv::extensions {

// The marker's name. Only create_developer_mount writes it; a package that
// holds an entry of this name is refused.
inline constexpr std::string_view kDeveloperMarker = ".olv-dev-source";

// True when `folder` is a folder (not a link) holding nothing but the marker,
// a regular file: what create_developer_mount leaves. An installed package
// always holds its "extension.json" beside anything else, so no package
// content is ever read as a mount. When the folder cannot be listed, the
// system's reason, which callers put after what failed and where.
std::expected<bool, std::string> is_developer_mount_folder(const std::filesystem::path& folder);

std::expected<void, std::string> create_developer_mount(const std::filesystem::path& source,
                                                        const std::filesystem::path& mount_path);

// Clears whatever stands at the mount path: nothing is fine, a link is removed
// as a link, anything else with all its contents. An entry that cannot be
// examined is an error, never taken for nothing.
std::expected<void, std::string> remove_existing_extension_mount(const std::filesystem::path& mount_path);

}  // namespace olv::extensions
