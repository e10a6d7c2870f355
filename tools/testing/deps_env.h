#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace olv::test {

// Where the set-up put the dependencies that do not come from Debian.
struct DepsEnv {
  std::filesystem::path deps_cache;
  std::filesystem::path onnxruntime_root;
  std::filesystem::path llama_cpp_source;
  std::filesystem::path llama_server_bin;
};

// Reads the file named by the environment variable OLV_DEPS_ENV (lines
// KEY=VALUE, written by the build's configure step).
std::expected<DepsEnv, std::string> read_deps_env();
std::expected<DepsEnv, std::string> read_deps_env(const std::filesystem::path& file);

}  // namespace olv::test
