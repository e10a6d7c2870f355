#pragma once

// Where detection gets its facts from: the external tools it runs, the
// system files it reads and the environment. Tests replace any of them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kavlo-core/src/hardware/system_memory.h"

namespace olv::kavlo::hardware {

// The outcome of one tool run that could be started.
struct ToolOutput {
  bool success = false;  // exited with status 0 (in time)
  std::string out;       // standard output as bytes
};

// Runs a program by name with arguments; none when it could not be started.
using CommandRunner = std::function<std::optional<ToolOutput>(const std::string&, const std::vector<std::string>&)>;

struct Probe {
  CommandRunner run;
  // Prefix of "/proc/..." and "/sys/..." paths; "/" on a real machine.
  std::filesystem::path root = "/";
  // The value of an environment variable (PATH, for the Vulkan tool).
  std::function<std::optional<std::string>(const char*)> getenv;
  // The system memory figures.
  std::function<kavlo::hardware::MemorySnapshot()> memory;

  // The real machine: tools from PATH, each killed when it runs past the
  // limit (then it counts as failed).
  static Probe system(std::chrono::milliseconds tool_limit = std::chrono::seconds(10));
  // Files under `root` (memory from its /proc/meminfo), tools through `run`,
  // PATH as given.
  static Probe at(std::filesystem::path root, CommandRunner run, std::optional<std::string> path_env);

  std::filesystem::path under_root(std::string_view absolute) const;
  std::optional<std::string> read_file(std::string_view absolute) const;
};

}  // namespace olv::kavlo::hardware
