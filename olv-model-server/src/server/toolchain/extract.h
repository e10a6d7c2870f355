#pragma once

#include <expected>
#include <filesystem>

#include "olv-model-server/src/error.h"

namespace olv::model_server {

// Unpacks a gzip-compressed tar archive into `destination`, keeping its top
// folder. Entries that would land outside (absolute names, "..", links whose
// target leaves the destination) and device files fail the whole unpacking;
// permission bits are masked to 0777.
std::expected<void, ModelServerError> unpack_tar_gz(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination);

// Unpacks a ZIP archive into `destination` without its first path component.
// Entries whose name is not enclosed in the destination are skipped; Unix
// permission bits are applied masked to 0777.
std::expected<void, ModelServerError> unpack_zip(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination);

// True when the file reads as a complete ZIP archive.
bool is_readable_zip(const std::filesystem::path& archive);

// The name as a relative path that stays inside its top folder, with "." and
// ".." resolved (empty for the top folder itself); none when it is absolute,
// climbs out or holds a NUL.
std::optional<std::filesystem::path> enclosed_name(std::string_view name);

}  // namespace olv::model_server
