/*
 * Derives the per-user data folder from the environment on each call; the folder itself is not
 * created here.
 */
#include "src/state/host.h"

#include <cstdlib>

#include "src/state/app_info.h"

namespace olv::state {

std::expected<std::filesystem::path, std::string> default_app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value counts as unset, so the result does not depend on the working
  // directory.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !std::filesystem::path(home).is_absolute())
      return std::unexpected(std::string("unknown path: neither XDG_DATA_HOME nor HOME is set"));
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kIdentifier;
}

}  // namespace olv::state
