#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "olv-model-server/src/server/process/error.h"
#include "olv-model-server/src/server/process/guard.h"
#include "platform/process/spawn.h"

namespace olv::model_server::detail {

// A started server (its output pipes in the child handle) and the write end
// of its lifeline.
struct Attached {
  process::Child child;
  os::UniqueFd lifeline;
};

// Spawns the program with standard output and error on pipes, standard input
// inherited, and the lifeline's read end passed in LIFELINE_FD.
std::expected<Attached, ProcessError> attach(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                             const std::vector<std::string>& args, const EnvList& env);

// The command as logs show it: cd "cwd" && NAME="value" "program" "arg" ...
std::string command_debug(const std::filesystem::path& program, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args, const EnvList& env);

}  // namespace olv::model_server::detail
