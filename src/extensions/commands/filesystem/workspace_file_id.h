#pragma once

// Which workspace file an extension's command means: an id it gives, checked
// to lie in the extension's own folder, or the file at the path it gives.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/state/slots.h"

namespace olv::extensions::filesystem {

// The id of the file whose stored path equals `persisted_path` exactly, from
// one listing of that path under the slot's write lock.
std::expected<std::string, std::string> find_workspace_file_id(const state::DashboardClientSlot& slot,
                                                               std::string_view token, std::string_view workspace_id,
                                                               std::string_view persisted_path,
                                                               std::string_view extension_id);

// Refuses an id that a listing of the extension's folder does not show below
// that folder: the dashboard checks only the user's rights on an id, so an
// extension could otherwise read or delete any of the user's files.
std::expected<void, std::string> check_file_id_in_extension_area(const state::DashboardClientSlot& slot,
                                                                 std::string_view token,
                                                                 std::string_view workspace_id,
                                                                 std::string_view extension_id,
                                                                 std::string_view file_id);

// "fileId" (or "artifactId") when not blank, else the file at "path" (or
// "targetPath", required then).
std::expected<std::string, std::string> resolve_workspace_file_id(const state::DashboardClientSlot& slot,
                                                                  std::string_view token,
                                                                  std::string_view workspace_id,
                                                                  std::string_view extension_id,
                                                                  const std::optional<std::string>& file_id,
                                                                  const std::optional<std::string>& path);

}  // namespace olv::extensions::filesystem
