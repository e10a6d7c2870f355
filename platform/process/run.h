#pragma once

// Running a program to its end: its input written, its output collected up
// to a cap, the whole run under a time limit after which the program (with
// its group) is killed and reaped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/spawn.h"

namespace olv::process {

struct RunLimits {
  // Written to standard input (Stdio::pipe), which is then closed.
  std::string input;
  // Bounds writing the input, and again the rest of the run from the close
  // of standard input. At the limit the child's group is killed (the child
  // alone when it has none) and reaped.
  std::optional<std::chrono::milliseconds> limit;
  // Bytes of each output stream kept; the rest is read and dropped.
  std::size_t out_cap = std::numeric_limits<std::size_t>::max();
  std::size_t err_cap = std::numeric_limits<std::size_t>::max();
};

struct RunOutput {
  ExitStatus status;
  std::string out;  // standard output, when piped
  std::string err;  // standard error, when piped
  std::uint64_t out_dropped = 0;
  std::uint64_t err_dropped = 0;
  bool timed_out = false;  // killed at the limit; `status` then tells the signal
};

struct RunError {
  enum class Step { start, write, wait };
  Step step = Step::start;
  int code = 0;  // errno
};

// Spawns the program with `options` and runs it to its end under `limits`.
std::expected<RunOutput, RunError> run(const std::filesystem::path& program, const SpawnOptions& options,
                                       const RunLimits& limits);

using RunDone = std::move_only_function<void(std::expected<RunOutput, RunError>)>;

// As run(), holding the calling thread only for the run's first moments (20
// ms): a run that ends within them is done on that thread; after them one
// thread of this library serves the input and output of every run started
// so, side by side, and `done` gets the outcome on a task of the shared
// runtime.
void run_detached(const std::filesystem::path& program, const SpawnOptions& options, RunLimits limits,
                  RunDone done);

struct CommandOutput {
  ExitStatus status;
  std::string out;         // standard output, when captured
  std::string err;         // standard error, when captured
  bool timed_out = false;  // killed at the limit; `status` then tells the signal
};

// Runs `program` with `args` to its end, in `cwd` when given, its standard
// input on /dev/null. With `capture` its standard output and error are
// collected, otherwise they go to the application's own. With a `limit` the program runs in a process group of
// its own, which is killed once the limit has passed. The error is the errno
// of a failed start.
std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture,
                                             std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace olv::process
