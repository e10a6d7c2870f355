#include "platform/process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace olv::process {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline for poll(); -1 without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 ? 1000 : static_cast<int>(left) + 1;
}

bool passed(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// Reads both pipes until each reports end of file, or until the deadline
// passes (false then).
bool collect(int out_fd, int err_fd, std::string& out, std::string& err,
             const std::optional<Clock::time_point>& deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (passed(deadline)) return false;
    int ready = ::poll(fds, 2, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

// Waits for the child; false when the deadline passed first.
bool wait_child(pid_t pid, int& raw, const std::optional<Clock::time_point>& deadline) {
  if (!deadline) {
    while (::waitpid(pid, &raw, 0) < 0) {
      if (errno != EINTR) return true;
    }
    return true;
  }
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    pid_t got = ::waitpid(pid, &raw, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) return true;
    if (passed(deadline)) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::string ExitStatus::to_string() const {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    int sig = WTERMSIG(raw);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status: " + std::to_string(raw);
}

std::vector<char*> exec_argv(std::vector<std::string>& storage, const std::string& program,
                             const std::vector<std::string>& args) {
  storage.clear();
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture,
                                             std::optional<std::chrono::milliseconds> limit) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int& fd : out) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    for (int& fd : err) {
      if (fd >= 0) ::close(fd);
      fd = -1;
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
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }
  std::string cwd_text = cwd.string();
  if (!cwd_text.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd_text.c_str());
  // A limited run gets a process group of its own, so that the kill at the
  // limit also reaches whatever the program started.
  posix_spawnattr_t attrs;
  posix_spawnattr_init(&attrs);
  if (limit) {
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attrs, 0);
  }
  pid_t pid = -1;
  const std::optional<Clock::time_point> deadline =
      limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attrs, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  if (rc != 0) {
    close_all();
    return std::unexpected(rc);
  }

  CommandOutput result;
  bool in_time = true;
  if (capture) {
    ::close(out[1]);
    ::close(err[1]);
    out[1] = err[1] = -1;
    in_time = collect(out[0], err[0], result.out, result.err, deadline);
  }
  int raw = 0;
  if (in_time) in_time = wait_child(pid, raw, deadline);
  if (!in_time) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.timed_out = true;
  }
  close_all();
  result.status = ExitStatus{raw};
  return result;
}

}  // namespace olv::process
