/*
 * Turns a KEY=VALUE file named by the environment into a struct of paths, by way of a map of the
 * keys it holds. The result is all or nothing: the first wanted key that is absent or empty ends
 * the read with an error naming it.
 */
#include "tools/testing/deps_env.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace olv::test {

std::expected<DepsEnv, std::string> read_deps_env() {
  const char* file = std::getenv("OLV_DEPS_ENV");
  if (file == nullptr || *file == '\0') {
    return std::unexpected("OLV_DEPS_ENV is not set (run the tests through ctest, or point it at <build>/deps.env)");
  }
  return read_deps_env(file);
}

std::expected<DepsEnv, std::string> read_deps_env(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // Splits at the first `=`, so `A=b=c` gives key `A` and value `b=c`. A repeated key keeps its
    // last value.
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  DepsEnv env;
  for (auto [key, field] : {std::pair{"OLV_DEPS_CACHE", &env.deps_cache},
                            std::pair{"ONNXRUNTIME_ROOT", &env.onnxruntime_root},
                            std::pair{"LLAMA_CPP_SOURCE", &env.llama_cpp_source},
                            std::pair{"LLAMA_SERVER_BIN", &env.llama_server_bin}}) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) {
      return std::unexpected(std::string(key) + " is missing from " + file.string());
    }
    *field = it->second;
  }
  return env;
}

}  // namespace olv::test
