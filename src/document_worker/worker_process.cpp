#include "src/document_worker/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "src/document_worker/worker.h"

extern char** environ;

namespace olv::document_worker {

std::expected<WorkerProcess, int> start_worker_process(std::uint64_t address_space, std::uint64_t processor_seconds) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);

  std::vector<std::string> storage;
  auto argv = process::exec_argv(storage, "olv-document-worker",
                                 {std::string(kWorkerFlag), std::to_string(address_space),
                                  std::to_string(processor_seconds)});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
  // The caller's thread may block signals, and the application ignores
  // some; the worker starts with every signal delivered and at its default,
  // so that the processor-time limit (SIGXCPU) can end it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGXCPU, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
    sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // This very program, even when its file has been replaced since it started.
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return std::unexpected(rc);
  }
  return WorkerProcess{pid, pair[0]};
}

process::ExitStatus end_worker_process(WorkerProcess& worker) {
  process::ExitStatus status;
  if (worker.fd >= 0) ::close(worker.fd);
  worker.fd = -1;
  if (worker.pid > 0) {
    // A worker that has already ended keeps the status it ended with.
    ::kill(worker.pid, SIGKILL);
    while (::waitpid(worker.pid, &status.raw, 0) < 0 && errno == EINTR) {
    }
  }
  worker.pid = -1;
  return status;
}

}  // namespace olv::document_worker
