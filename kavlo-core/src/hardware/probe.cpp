#include "kavlo-core/src/hardware/probe.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process/run.h"

namespace olv::kavlo::hardware {

Probe Probe::system(std::chrono::milliseconds tool_limit) {
  Probe probe;
  probe.run = [tool_limit](const std::string& program,
                           const std::vector<std::string>& args) -> std::optional<ToolOutput> {
    auto run = process::run_to_end(program, args, {}, true, tool_limit);
    if (!run) return std::nullopt;
    return ToolOutput{.success = !run->timed_out && run->status.success(), .out = std::move(run->out)};
  };
  probe.getenv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  probe.memory = [] { return kavlo::hardware::read_memory_snapshot(); };
  return probe;
}

Probe Probe::at(std::filesystem::path root, CommandRunner run, std::optional<std::string> path_env) {
  Probe probe;
  probe.root = std::move(root);
  probe.run = std::move(run);
  probe.getenv = [path_env](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "PATH") return path_env;
    return std::nullopt;
  };
  probe.memory = [root = probe.root] {
    Probe files;
    files.root = root;
    return kavlo::hardware::memory_snapshot_from_meminfo(files.read_file("/proc/meminfo").value_or(""));
  };
  return probe;
}

std::filesystem::path Probe::under_root(std::string_view absolute) const {
  while (absolute.starts_with('/')) absolute.remove_prefix(1);
  return root / std::filesystem::path(absolute);
}

std::optional<std::string> Probe::read_file(std::string_view absolute) const {
  std::ifstream in(under_root(absolute), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace olv::kavlo::hardware
