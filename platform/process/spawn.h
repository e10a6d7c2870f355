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
  // Nothing the child starts outlives it: the child runs under a reaper of
  // ours (a small task of this process's own, sharing its memory) that
  // adopts what the child leaves behind, even what left its group or its
  // session, and kills all of it as soon as the child has ended, when the
  // Child is dropped and when the application ends, however it ends. The
  // child leads a group of its own; the Child's pid and pidfd are the
  // reaper's, which ends last, and its status is the child's. spawn() does
  // not wait for the child's own start (see start_error). No pass_fds
  // (EINVAL).
  bool contain = false;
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
  // Sends `signal` to the child, or to its whole group when it leads one
  // (for a contained child: to its group, through the reaper). A child
  // already reaped counts as signalled.
  std::expected<void, int> signal(int signal);
  // SIGTERM, up to `grace` for the child to end, then SIGKILL; reaps it. A
  // contained child's reaper is asked to end everything and given a few
  // seconds to, before it is killed itself.
  ExitStatus terminate(std::chrono::milliseconds grace);
  // SIGKILL, then reaps it.
  ExitStatus kill() { return terminate(std::chrono::milliseconds(0)); }

  // Why a contained child's program could not be started (the errno of its
  // exec), once the child has ended (it ends at once then, with status 127).
  // Other children report that from spawn().
  std::optional<int> start_error() const { return start_error_; }

 private:
  friend std::expected<Child, int> spawn(const std::filesystem::path&, const SpawnOptions&);
  friend std::expected<Child, int> fork_run(const SpawnOptions&, int (*)(void*), void*);
  Child(pid_t pid, os::UniqueFd pidfd, bool group) : pid_(pid), pidfd_(std::move(pidfd)), group_(group) {}
  void end() noexcept;
  // terminate() of a contained child.
  ExitStatus end_contained(std::chrono::milliseconds grace);
  // The status of the ended reaper's child, from its last note.
  ExitStatus contained_status(int reaper_raw);
  // The status of a child that did not end by `ended`: it is left to a
  // waiter that reaps it whenever it ends.
  ExitStatus status_after(bool ended);

  pid_t pid_ = -1;
  os::UniqueFd pidfd_;
  bool group_ = false;
  std::optional<ExitStatus> status_;
  // With end_with_parent: the watcher in the group and its pipe's write end.
  std::unique_ptr<Child> watcher_;
  os::UniqueFd lifeline_;
  // With contain: the socket to the reaper (detail/reaper_protocol.h), and
  // what the reaper reads, let go once it has ended.
  bool contained_ = false;
  std::optional<int> start_error_;
  os::UniqueFd control_;
  std::shared_ptr<void> reaper_memory_;
};

// Starts `program` (looked up on PATH when it holds no slash). The error is
// the errno of the failed step (a missing program gives ENOENT).
std::expected<Child, int> spawn(const std::filesystem::path& program, const SpawnOptions& options);

// Starts a copy of this program (fork, no exec) that runs body(arg) and ends
// with its result, its streams, descriptors, signals, group and limits set
// up as spawn sets up a program's (args, cwd, env, end_with_parent and contain
// do not apply: EINVAL). The copy spares loading a program again, so a short-lived
// tool can start a helper of its own at once; a set-up that fails ends it
// with status 127. Only a process that runs no other thread may do this (a
// copy taken while another thread holds a lock would wait on it for ever):
// EBUSY otherwise.
std::expected<Child, int> fork_run(const SpawnOptions& options, int (*body)(void*), void* arg);

}  // namespace olv::process
