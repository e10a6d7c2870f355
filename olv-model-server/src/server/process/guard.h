#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "olv-model-server/src/server/process/error.h"
#include "platform/process/spawn.h"

namespace olv::model_server {

using EnvList = process::EnvList;
using process::ExitStatus;

namespace detail {
struct GuardShared;
struct ExitWatch;
}

// One running server process, a child of the application. Two threads read
// its standard output and error, keep the last 80 lines and pick the context
// size it reports while loading. The child inherits the read end of a
// lifeline pipe (its number in LIFELINE_FD); the write end stays here, so the
// child sees end of file once the application is gone, however it ended.
// Dropping the guard stops the child.
class ServerProcessGuard {
 public:
  static constexpr std::size_t kTailLines = 80;
  static constexpr std::chrono::seconds kOutputWindow{30};

  // Starts `program` in `cwd` with `args`; `env` is set on top of the
  // application's own environment.
  static std::expected<std::unique_ptr<ServerProcessGuard>, ProcessError> start(
      const std::filesystem::path& program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
      const EnvList& env);
  // The same with another output window (tests).
  static std::expected<std::unique_ptr<ServerProcessGuard>, ProcessError> start(
      const std::filesystem::path& program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
      const EnvList& env, std::chrono::milliseconds output_window);

  ServerProcessGuard(const ServerProcessGuard&) = delete;
  ServerProcessGuard& operator=(const ServerProcessGuard&) = delete;
  ~ServerProcessGuard();

  // True once the child has ended or was stopped. A child whose main thread
  // has ended counts as ended: the rest of it is on its way out.
  std::expected<bool, ProcessError> has_exited();
  // Calls `ended` once, from a thread of its own, when the child ends by
  // itself (at once when it already has); never once stop() has begun. A
  // later call replaces a callback that has not run yet.
  void on_exit(std::function<void()> ended);
  // The retained lines, oldest first, joined by "\n".
  std::string recent_output() const;
  // The first context size found in the output.
  std::optional<std::uint32_t> inferred_ctx_window() const;
  // Calling this after stop() is a programming error.
  std::uint32_t pid() const;
  // SIGTERM, up to 2 s, SIGKILL, up to 1 s. Later calls succeed at once.
  std::expected<void, ProcessError> stop();

  // Grows with every output line and every closed output stream; lets a
  // caller that polls the server wake early when something happened.
  std::uint64_t output_activity() const;
  // Waits until output_activity() exceeds `seen` or the deadline passes;
  // true when it did exceed.
  bool wait_for_output(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;
  // Ends a wait_for_output at once, as output would: a caller that polls
  // has something else to look at (its load was cancelled).
  void wake_waiters() const;
  // Waits until both output streams have ended (their last lines are in the
  // tail) or the deadline passes; true when they ended.
  bool wait_for_output_end(std::chrono::steady_clock::time_point deadline) const;

 private:
  ServerProcessGuard(std::shared_ptr<detail::GuardShared> shared, process::Child child, os::UniqueFd lifeline);

  std::shared_ptr<detail::GuardShared> shared_;
  mutable std::shared_mutex child_mutex_;
  std::optional<process::Child> child_;
  std::shared_ptr<detail::ExitWatch> exit_watch_;  // under child_mutex_
  os::UniqueFd lifeline_;
};

// The context size a server output line reports ("llama_context: n_ctx ... = N").
std::optional<std::uint32_t> parse_n_ctx_from_line(std::string_view line);

}  // namespace olv::model_server
