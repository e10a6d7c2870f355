#include <system_error>

#include "platform/url/utf8.h"
#include "src/commands/model_library_commands.h"

namespace olv::commands {

namespace fs = std::filesystem;

fs::path models_folder(const fs::path& app_data_dir) { return app_data_dir / "model"; }

std::string lossy_path_text(const fs::path& path) { return url::sanitize_utf8(path.native()); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

bool has_gguf_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  if (ext.size() != 5 || url::sanitize_utf8(ext) != ext) return false;
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".gguf";
}

}  // namespace olv::commands
