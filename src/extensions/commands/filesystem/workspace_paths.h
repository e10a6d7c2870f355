#pragma once

// An extension sees its private folder of a workspace as "/extension"; the
// workspace stores it as "/extensions/<id>". These helpers turn one form into
// the other and read the arguments the workspace commands share. All are pure;
// errors are the texts the commands answer with.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olv::extensions::filesystem {

inline constexpr std::string_view kAliasRoot = "/extension";

// The trimmed text, or "<field> is required" when nothing is left.
std::expected<std::string, std::string> required_trimmed(std::string_view value, std::string_view field);
// The trimmed text when something is left.
std::optional<std::string> normalize_optional_string(const std::optional<std::string>& value);
// The trimmed token, or the message that asks the user to log in again.
std::expected<std::string, std::string> require_dashboard_token(const std::optional<std::string>& token,
                                                                std::string_view command);

struct WorkspaceSegments {
  // "extensions", the extension id, the cleaned segments; the last is the file name.
  std::vector<std::string> segments;
  std::string file_name;
};

// The cleaned segments of an extension path. Only the upload passes a
// fallback name, used when the path names no file.
std::expected<WorkspaceSegments, std::string> normalize_extension_workspace_segments(
    std::string_view extension_id, std::string_view path, const std::optional<std::string>& fallback_name = {});
// "/extensions/<id>/a/b.txt" for "/extension/a/b.txt".
std::expected<std::string, std::string> normalize_extension_workspace_lookup_path(std::string_view extension_id,
                                                                                  std::string_view path);
// As the lookup path, but "/extension" itself is the extension's folder.
std::expected<std::string, std::string> normalize_extension_workspace_dir_path(std::string_view extension_id,
                                                                               std::string_view path);
// The extension's form of a stored path; paths outside its folder unchanged.
std::string persisted_extension_path_to_alias(std::string_view extension_id, std::string_view persisted);
// The last non-blank segment, backslashes counting as separators.
std::optional<std::string> get_filename_from_workspace_path(std::string_view path);

// "/extensions/<id>", the stored form of the extension's folder.
std::string persisted_extension_root(std::string_view extension_id);

}  // namespace olv::extensions::filesystem
