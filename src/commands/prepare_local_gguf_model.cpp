// Imports a GGUF file the user picked: leaves it where it is, or moves it into
// the models folder under a name that is free there. An existing file is never
// replaced: renames refuse an existing target, and a copy is written under a
// temporary name first and moved into place only when complete.

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "platform/json/format.h"
#include "platform/url/utf8.h"
#include "src/commands/model_library_commands.h"

namespace olv::commands {

OLV_JSON_FIELDS_IO(ImportedModelFile)

namespace {

namespace fs = std::filesystem;

json::Ordered error_object(std::string_view code, std::string message) {
  return json::Ordered{{"error", code}, {"message", std::move(message)}};
}

bool is_utf8(const std::string& s) { return url::sanitize_utf8(s) == s; }

// rename(2) that fails with EEXIST instead of replacing the target.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

// Moves `from` to a free name in `folder`, taking the next free name when
// another file appeared at the chosen one meanwhile.
std::expected<fs::path, std::error_code> move_to_free_name(const fs::path& from, const fs::path& folder,
                                                           const std::string& name) {
  for (;;) {
    fs::path target = collision_safe_path(folder, name);
    std::error_code ec = rename_no_replace(from, target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return std::unexpected(ec);
  }
}

Answer metadata_response(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(error_object("metadata_error", "Failed to read model metadata: " + ec.message()));
  std::string filename = path.filename().native();
  if (filename.empty() || !is_utf8(filename)) filename = "model.gguf";
  return write_json(ImportedModelFile{.filename = std::move(filename), .path = lossy_path_text(path), .size = size});
}

}  // namespace

fs::path collision_safe_path(const fs::path& folder, const std::string& name) {
  fs::path first = folder / name;
  if (!path_exists(first)) return first;
  const fs::path as_path(name);
  std::string stem = as_path.stem().native();
  if (stem.empty() || !is_utf8(stem)) stem = "model";
  std::string extension = as_path.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  const bool has_extension = !extension.empty() && is_utf8(extension);
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = folder / (stem + "-" + std::to_string(n) + (has_extension ? "." + extension : ""));
    if (!path_exists(candidate)) return candidate;
  }
}

Answer prepare_local_gguf_model(CommandContext& ctx, const Args& args) {
  const std::string file_path = args.get<std::string>("filePath");
  const bool move = args.get<bool>("moveToModelsFolder");
  const fs::path picked(file_path);
  if (!path_exists(picked)) return std::unexpected(error_object("file_not_found", "File does not exist: " + json::clip_argument(file_path)));
  if (!has_gguf_extension(picked)) {
    return std::unexpected(error_object("invalid_extension", "Only .gguf files can be imported"));
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(picked, ec);
  if (ec) return std::unexpected(error_object("canonicalize_error", "Failed to resolve file path: " + ec.message()));
  if (!move) return metadata_response(canonical);

  auto app_data = ctx.host->app_data_dir();
  if (!app_data) {
    return std::unexpected(
        error_object("app_data_dir_error", "Failed to resolve app data directory: " + app_data.error()));
  }
  const fs::path folder = models_folder(*app_data);
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error_object("create_dir_error", "Failed to create models directory: " + ec.message()));
  std::string name = canonical.filename().native();
  if (name.empty() || !is_utf8(name)) name = "model.gguf";

  auto moved = move_to_free_name(canonical, folder, name);
  if (moved) return metadata_response(*moved);
  const std::error_code rename_error = moved.error();

  // Across file systems: copy under a temporary name, then move the complete
  // copy into place.
  const fs::path temp = collision_safe_path(folder, name + ".import");
  std::error_code copy_error;
  fs::copy_file(canonical, temp, fs::copy_options::none, copy_error);
  std::expected<fs::path, std::error_code> placed = std::unexpected(copy_error);
  if (!copy_error) placed = move_to_free_name(temp, folder, name);
  if (!placed) {
    fs::remove(temp, ec);
    return std::unexpected(error_object("move_error", "Failed to move model into the app models folder: " +
                                                          rename_error.message() +
                                                          "; copy fallback failed: " + placed.error().message()));
  }
  fs::remove(canonical, ec);
  if (ec) {
    return std::unexpected(error_object(
        "cleanup_error",
        "Copied model into the app models folder but failed to remove the original file: " + ec.message()));
  }
  return metadata_response(*placed);
}

}  // namespace olv::commands
