#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "olv-model-server/src/server/process/child.h"

namespace olv::model_server {

// The argument vector of a spawn: `program` and `args`, as the
// NUL-terminated pointer array exec expects. The pointers refer to `storage`.
std::vector<char*> exec_argv(std::vector<std::string>& storage, const std::string& program,
                             const std::vector<std::string>& args);

struct CommandOutput {
  ExitStatus status;
  std::string out;  // standard output, when captured
  std::string err;  // standard error, when captured
};

// Runs `program` (looked up on PATH when it holds no slash) to its end, in
// `cwd` when given. With `capture` its standard output and error are
// collected, otherwise they go to the application's own. The error is the
// errno of a failed start.
std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture);

}  // namespace olv::model_server
