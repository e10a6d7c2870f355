#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "olv-model-server/src/error.h"
#include "olv-model-server/src/server/types/file.h"

namespace olv::model_server {

// The folder that holds every toolchain of `project`: `install_dir` when
// given, else LLAMA_CPP_INSTALL_DIR, else the per-user data folder
// ($XDG_DATA_HOME or ~/.local/share, then "{project}/llama_cpp", made 0755).
// Created with its parents when missing.
std::expected<ValidDir, ModelServerError> resolve_root_dir(std::string_view project,
                                                           const std::optional<ValidDir>& install_dir);

// The per-user configuration folder of `project`:
// $XDG_CONFIG_HOME (or ~/.config) joined with the project name.
std::optional<std::filesystem::path> config_dir(std::string_view project);

}  // namespace olv::model_server
