#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "olv-model-server/src/error.h"

namespace olv::model_server {

// "curl --version" runs and succeeds.
std::expected<void, ModelServerError> curl_is_available();
// "cmake --version" runs, succeeds and reports 3.15 or later.
std::expected<void, ModelServerError> cmake_is_available();
// The version check alone, on the first line of "cmake --version".
std::expected<void, ModelServerError> check_cmake_version(const std::string& version_output);
// cmake -B build <extra_args...> in the project folder, output captured.
std::expected<void, ModelServerError> cmake_project_buildsystem(const std::filesystem::path& project_dir,
                                                                const std::vector<std::string>& extra_args);
// cmake --build build --config Release -j N -t llama-server, output shown.
std::expected<void, ModelServerError> cmake_build_project(const std::filesystem::path& project_dir);

}  // namespace olv::model_server
