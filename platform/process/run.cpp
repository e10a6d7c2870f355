/*
 * Runs a program while the calling thread waits: spawn starts it, then an Exchange takes over the
 * child with its limits and drive carries it to an outcome. run_to_end fills in the options for
 * the common case and flattens the result.
 */
#include "platform/process/run.h"

#include "platform/os/sigpipe.h"
#include "platform/process/detail/exchange.h"

namespace olv::process {

std::expected<RunOutput, RunError> run(const std::filesystem::path& program, const SpawnOptions& options,
                                       const RunLimits& limits) {
  auto spawned = spawn(program, options);
  if (!spawned) return std::unexpected(RunError{RunError::Step::start, spawned.error()});
  // A child that ends without reading its input makes the write fail with
  // EPIPE, never end the application.
  if (spawned->in) os::block_sigpipe_on_this_thread();
  detail::Exchange exchange(std::move(*spawned), limits);
  return detail::drive(exchange);
}

std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture,
                                             std::optional<std::chrono::milliseconds> limit) {
  SpawnOptions options;
  options.args = args;
  options.cwd = cwd;
  options.in = Stdio::null;
  options.out = options.err = capture ? Stdio::pipe : Stdio::inherit;
  // Only a run with a limit leaves the application's group: the kill at the limit then reaches
  // what the program started in that group, and not the application.
  options.own_group = limit.has_value();
  RunLimits limits;
  limits.limit = limit;
  auto ran = run(program, options, limits);
  if (!ran) return std::unexpected(ran.error().code);
  return CommandOutput{ran->status, std::move(ran->out), std::move(ran->err), ran->timed_out};
}

}  // namespace olv::process
