#include <system_error>

#include "src/commands/model_library_commands.h"
#include "platform/url/utf8.h"
#include "src/utils/huggingface_paths.h"

namespace olv::commands {

namespace fs = std::filesystem;

OLV_JSON_FIELDS_IO(ModelsFolderPath)
OLV_JSON_FIELDS_IO(LocalModelFiles)

Answer get_models_folder_path(CommandContext& ctx, const Args&) {
  auto app_data = ctx.host->app_data_dir();
  if (!app_data) return std::unexpected(json::Ordered{{"error", "app data dir error: " + app_data.error()}});
  const fs::path folder = models_folder(*app_data);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(json::Ordered{{"error", "create dir error: " + ec.message()}});
  return write_json(ModelsFolderPath{lossy_path_text(folder)});
}

Answer list_local_models(CommandContext& ctx, const Args& args) {
  auto app_data = ctx.host->app_data_dir();
  if (!app_data) return std::unexpected(json::Ordered{{"error", "app data dir error: " + app_data.error()}});
  const fs::path folder = *app_data / utils::safe_relative_path(args.get<std::string>("persistFolder"));
  LocalModelFiles answer;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // The entry's own type: links are never listed.
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
    const std::string name = it->path().filename().native();
    if (name.size() <= 4 || !name.ends_with(".gguf") || url::sanitize_utf8(name) != name) continue;
    fs::path canonical = fs::canonical(it->path(), entry_ec);
    if (entry_ec) continue;
    const std::string text = canonical.native();
    if (url::sanitize_utf8(text) != text) continue;
    answer.models.push_back(text);
  }
  return write_json(answer);
}

}  // namespace olv::commands
