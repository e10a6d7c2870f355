#pragma once

// Starting a child process: exactly the descriptors it is given (standard
// input, output and error, and any passed on purpose), the application's
// environment with additions, default signal handling, optional resource
// limits and a process group of its own. Every child of the application is
// started here.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/pipe.h"

namespace olv::process {

// How a child ended, shown as "exit status: 0" or "signal: 9 (SIGKILL)".
struct ExitStatus {
  int raw = 0;  // as waitpid reports it

  std::optional<int> code() const;
  bool success() const { return code() == 0; }
  std::string to_string() const;
};

// Where one of the child's standard streams goes.
enum class Stdio {
  null,     // /dev/null
  inherit,  // the application's own
  pipe,     // a pipe whose other end the Child holds
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct SpawnOptions {
  std::vector<std::string> args;  // after the program's name
  std::filesystem::path cwd;      // empty: the application's
  EnvList env;                    // set, in order, over the application's environment
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // Descriptors of the application handed to the child as 3, 4, … in this
  // order; everything else above 2 is closed in the child before it starts.
  std::vector<int> pass_fds;
  // The child leads a process group of its own, so that a signal to the
  // group also reaches whatever it starts.
  bool own_group = false;
  // The child's group is killed when the application ends, however it ends
  // (implies own_group): a watcher in the group waits for end of file on a
  // pipe whose only write end the Child holds.
  bool end_with_parent = false;
  std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS, bytes
  std::optional<std::uint64_t> cpu_time_limit;       // RLIMIT_CPU, seconds
};

// A started child. Dropping it ends what still runs of it (SIGKILL to the
// child, or to its group) and reaps it. Errors are errno values.
class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Readable once the child has ended; for a poll that waits on it together
  // with its output.
  int pidfd() const { return pidfd_.get(); }

  // The application's ends of the streams asked for as Stdio::pipe.
  os::UniqueFd in;
  os::UniqueFd out;
  os::UniqueFd err;

  // Without blocking: the status once the child has ended (it is reaped then).
  std::expected<std::optional<ExitStatus>, int> try_wait();
  // Waits up to `limit`; no status when the child still runs then.
  std::expected<std::optional<ExitStatus>, int> wait_for(std::chrono::milliseconds limit);
  // Sends `signal` to the child, or to its whole group when it leads one. A
  // child already reaped counts as signalled.
  std::expected<void, int> signal(int signal);
  // SIGTERM, up to `grace` for the child to end, then SIGKILL; reaps it.
  ExitStatus terminate(std::chrono::milliseconds grace);
  // SIGKILL, then reaps it.
  ExitStatus kill() { return terminate(std::chrono::milliseconds(0)); }

 private:
  friend std::expected<Child, int> spawn(const std::filesystem::path&, const SpawnOptions&);
  friend std::expected<Child, int> fork_run(const SpawnOptions&, int (*)(void*), void*);
  Child(pid_t pid, os::UniqueFd pidfd, bool group) : pid_(pid), pidfd_(std::move(pidfd)), group_(group) {}
  void end() noexcept;

  pid_t pid_ = -1;
  os::UniqueFd pidfd_;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  // With end_with_parent: the watcher in the group and its pipe's write end.
  std::unique_ptr<Child> watcher_;
  os::UniqueFd lifeline_;
};

// Starts `program` (looked up on PATH when it holds no slash). The error is
// the errno of the failed step (a missing program gives ENOENT).
std::expected<Child, int> spawn(const std::filesystem::path& program, const SpawnOptions& options);

// Starts a copy of this program (fork, no exec) that runs body(arg) and ends
// with its result, its streams, descriptors, signals, group and limits set
// up as spawn sets up a program's (args, cwd, env and end_with_parent do not
// apply: EINVAL). The copy spares loading a program again, so a short-lived
// tool can start a helper of its own at once; a set-up that fails ends it
// with status 127. Only a process that runs no other thread may do this (a
// copy taken while another thread holds a lock would wait on it for ever):
// EBUSY otherwise.
std::expected<Child, int> fork_run(const SpawnOptions& options, int (*body)(void*), void* arg);

}  // namespace olv::process
