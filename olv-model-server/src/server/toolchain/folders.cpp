/*
 * Picks the folders for toolchains and configuration from an explicit value, environment variables
 * or the home folder, where the first usable source wins. resolve_root_dir() hands back a checked
 * folder or an error, while config_dir() only joins a path and creates nothing.
 */
#include "olv-model-server/src/server/toolchain/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace olv::model_server {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home);
  // The password entry helps when HOME is missing or relative. Its storage is reused by later
  // calls, so the path is copied at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::expected<ValidDir, ModelServerError> resolve_root_dir(std::string_view project,
                                                           const std::optional<ValidDir>& install_dir) {
  // A folder named by the caller or the variable keeps its mode; the chmod below is reached only
  // for the per-user default.
  if (install_dir) return ValidDir::create(install_dir->path());
  if (const char* dir = std::getenv("LLAMA_CPP_INSTALL_DIR"); dir && *dir) return ValidDir::create(dir);

  auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!data) {
    return std::unexpected(ModelServerError::file_system(
        "resolve_root", "the per-user data folder, as derived from XDG_DATA_HOME or HOME",
        IoError::of_kind(IoKind::not_found, "Failed to resolve platform-native data directory")));
  }
  // With HOME=/home/u, no XDG_DATA_HOME and project "demo", this is
  // /home/u/.local/share/demo/llama_cpp.
  fs::path folder = *data / project / "llama_cpp";
  auto root = ValidDir::create(folder);
  if (!root) return root;
  // Runs on each call, so an existing folder is set back to 0755 as well.
  if (::chmod(root->path().c_str(), 0755) != 0) {
    return std::unexpected(ModelServerError::file_system("resolve_root", root->path(), IoError::from_errno(errno)));
  }
  return root;
}

std::optional<fs::path> config_dir(std::string_view project) {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  return *config / project;
}

}  // namespace olv::model_server
