#pragma once

// Running a program to its end: started by name from PATH (or by path),
// without a shell, its output optionally captured, optionally killed when it
// runs past a time limit.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace olv::process {

// How a child ended, shown as "exit status: 0" or "signal: 9 (SIGKILL)".
struct ExitStatus {
  int raw = 0;  // as waitpid reports it

  std::optional<int> code() const;
  bool success() const { return code() == 0; }
  std::string to_string() const;
};

// The argument vector of a spawn: `program` and `args`, as the
// NUL-terminated pointer array exec expects. The pointers refer to `storage`.
std::vector<char*> exec_argv(std::vector<std::string>& storage, const std::string& program,
                             const std::vector<std::string>& args);

struct CommandOutput {
  ExitStatus status;
  std::string out;         // standard output, when captured
  std::string err;         // standard error, when captured
  bool timed_out = false;  // killed at the limit; `status` then tells the signal
};

// Runs `program` (looked up on PATH when it holds no slash) to its end, in
// `cwd` when given. With `capture` its standard output and error are
// collected, otherwise they go to the application's own. With a `limit` the
// program runs in a process group of its own, which is killed (SIGKILL) once
// the limit has passed. The error is the errno of a failed start.
std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace olv::process
