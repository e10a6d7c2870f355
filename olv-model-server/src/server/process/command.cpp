/*
 * Runs a program to its end and, on request, collects what it prints. run_to_end() builds the
 * argument array with exec_argv(), spawns the child, empties both pipes through collect() and only
 * then waits for the exit status. Reading comes first because a child blocked on a full pipe would
 * never exit.
 */
#include "olv-model-server/src/server/process/command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace olv::model_server {
namespace {

// Reads both pipes until each reports end of file.
void collect(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR arrive without being requested, so any event leads to a read, which
      // then reports the data, the end or the error.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop while the
        // other is still read.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

std::vector<char*> exec_argv(std::vector<std::string>& storage, const std::string& program,
                             const std::vector<std::string>& args) {
  storage.clear();
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `storage`, which must stay alive and unchanged for as long as the
  // array is used.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if (capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return std::unexpected(e);
  }

  std::vector<std::string> argv_text;
  std::vector<char*> argv = exec_argv(argv_text, program, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    // The pipes are close-on-exec but the copies made by dup2 are not, so the child keeps just
    // descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  std::string cwd_text = cwd.string();
  if (!cwd_text.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; errno is not the place to look.
  if (rc != 0) {
    close_all();
    return std::unexpected(rc);
  }

  CommandOutput result;
  // The parent's write ends must close before collect(), or the pipes would never report end of
  // file.
  if (capture) {
    ::close(out[1]);
    ::close(err[1]);
    out[1] = err[1] = -1;
    collect(out[0], err[0], result.out, result.err);
    ::close(out[0]);
    ::close(err[0]);
  }
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  result.status = ExitStatus{raw};
  return result;
}

}  // namespace olv::model_server
