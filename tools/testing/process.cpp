/*
 * Starts child processes, collects their exit statuses and lists live processes from /proc.
 * Process::start() and run_command() share spawn(), which returns once the child has either begun
 * the new program or failed to. A Process then owns its child through two fields: pid_ above zero
 * marks ownership and a set status_ marks that the child has been reaped, and poll(), stop() and
 * the destructor rely on that pair. run_command() does without the class and reads a pipe to its
 * end before it waits.
 */
#include "tools/testing/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tools/testing/sanitizer.h"

extern char** environ;

namespace olv::test {
namespace {

// Everything exec needs is built before fork: the child may only make
// async-signal-safe calls.
struct ExecArgs {
  // Owns the text that argv and envp point into, so it must neither change nor go away before
  // exec.
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecArgs(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      // emplace() keeps the first entry of a repeated name, whereas the caller's values below
      // overwrite.
      if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    storage.reserve(options.argv.size() + env.size());
    for (const auto& a : options.argv) storage.push_back(a);
    for (const auto& [k, v] : env) storage.push_back(k + "=" + v);
    // Pointers are taken only after storage is complete, since growth could move the strings. With
    // argv {"ls", "-l"}, indexes 0 and 1 go to argv and the rest to envp.
    for (std::size_t i = 0; i < storage.size(); ++i) {
      (i < options.argv.size() ? argv : envp).push_back(storage[i].data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts the child with its standard output and error on `out_fd` (or
// inherited when -1).
std::expected<pid_t, std::string> spawn(const ProcessOptions& options, int out_fd) {
  if (options.argv.empty()) return std::unexpected("no command given");
  ExecArgs args(options);
  int err_pipe[2];
  // This pipe reports a failed exec. Close-on-exec shuts the child's write end when exec succeeds,
  // so the parent reads end-of-file; on failure it reads the child's errno instead.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) {
    close(err_pipe[0]);
    close(err_pipe[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    if (out_fd >= 0) {
      // The copies made by dup2() do not inherit close-on-exec, so they stay open in the new
      // program while out_fd itself closes.
      dup2(out_fd, STDOUT_FILENO);
      dup2(out_fd, STDERR_FILENO);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // Test programs ignore SIGPIPE; the programs they start get the default.
    signal(SIGPIPE, SIG_DFL);
    execvpe(args.argv[0], args.argv.data(), args.envp.data());
    // Saved at once, before another call can change errno.
    int e = errno;
    (void)!write(err_pipe[1], &e, sizeof e);
    // _exit() skips the exit handlers and stream buffers copied from the parent, which exit()
    // would run and flush a second time.
    _exit(127);
  }
  // The parent's own write end must be closed first, or the read below would never see
  // end-of-file.
  close(err_pipe[1]);
  int child_errno = 0;
  ssize_t got = read(err_pipe[0], &child_errno, sizeof child_errno);
  close(err_pipe[0]);
  if (got == sizeof child_errno) {
    // Reaps the child that could not exec, so no zombie is left and the caller gets no pid to look
    // after.
    waitpid(pid, nullptr, 0);
    return std::unexpected("cannot run " + options.argv[0] + ": " + std::strerror(child_errno));
  }
  return pid;
}

}  // namespace

std::expected<Process, std::string> Process::start(const ProcessOptions& options) {
  int out_fd = -1;
  if (!options.output_file.empty()) {
    out_fd = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
      return std::unexpected("cannot open " + options.output_file.string() + ": " + std::strerror(errno));
    }
  }
  auto pid = spawn(options, out_fd);
  // The child has its own copy by now; the parent's is closed whether or not the start succeeded.
  if (out_fd >= 0) close(out_fd);
  if (!pid) return std::unexpected(pid.error());
  return Process(*pid);
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // With pid_ at -1 the moved-from object's destructor does nothing, so one object alone stops the
  // child.
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child owned so far is stopped before its pid is overwritten, which may block for the
    // grace period.
    if (pid_ > 0) stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0) stop();
}

std::optional<int> Process::poll() {
  // After reaping, the system may give the pid to another process, so a known status is returned
  // without asking again.
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = decode(status);
  return status_;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls before looking at the clock, so even a zero timeout reports a child that has already
  // ended.
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

int Process::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  // A child that has already ended is reaped here and gets no signal.
  if (!poll()) {
    kill(pid_, SIGTERM);
    if (!wait_for(grace)) {
      kill(pid_, SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught or ignored, so this wait has no time limit.
      waitpid(pid_, &status, 0);
      status_ = decode(status);
    }
  }
  return *status_;
}

// Output goes to the pipe whatever options.output_file says.
std::expected<CommandResult, std::string> run_command(const ProcessOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  auto pid = spawn(options, fds[1]);
  // While the parent holds a write end, the loop below could not reach end-of-file.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return std::unexpected(pid.error());
  }
  CommandResult result;
  char buf[8192];
  ssize_t n;
  // Draining the pipe before waitpid() matters: a child with more output than the pipe holds would
  // block on its write and never exit. The loop ends once every holder of the write end, the
  // command's own children included, has closed it.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = decode(status);
  return result;
}

std::vector<std::string> under_address_space_limit(std::uint64_t bytes, std::vector<std::string> argv) {
  if (kAddressSanitizer) {
    std::printf("Under AddressSanitizer %s runs without its address-space limit of %llu MiB\n", argv.at(0).c_str(),
                static_cast<unsigned long long>(bytes >> 20));
    return argv;
  }
  // "--" ends prlimit's own options. With 1048576 bytes, {"worker", "-v"} becomes prlimit
  // --as=1048576 -- worker -v.
  argv.insert(argv.begin(), {"prlimit", "--as=" + std::to_string(bytes), "--"});
  return argv;
}

namespace {

// A file of /proc read with plain calls: a stream's read of a process that
// has just ended fails with ESRCH, which the standard streams throw.
std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // A read that fails part way discards the text gathered so far.
  if (n < 0) return std::nullopt;
  return text;
}

// Whether the process has ended and waits only to be reaped. Its command
// line can still be read for a moment, and a process whose parent died first
// waits for the system's first process, which may reap late.
bool has_ended(const std::filesystem::path& proc_dir) {
  const auto stat = read_proc_file(proc_dir / "stat");
  if (!stat) return true;
  // "pid (name) state ...": the name may hold parentheses itself.
  const std::size_t close = stat->rfind(')');
  // In "42 (a) b) Z 1" the last parenthesis is at index 8, so the state is at index 10. Text too
  // short to hold a state counts as ended.
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> out;
  std::error_code ec;
  // The error_code forms keep a failed directory read from throwing; the list then ends with what
  // was found so far.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit names are processes; entries such as "meminfo" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto line = read_proc_file(it->path() / "cmdline");
    // Its state is read after its command line, so one that ended meanwhile
    // is passed over as well.
    if (!line || has_ended(it->path())) continue;
    while (!line->empty() && line->back() == '\0') line->pop_back();
    // The kernel separates arguments with null bytes. The trailing ones are removed first, so they
    // do not turn into spaces at the end.
    std::replace(line->begin(), line->end(), '\0', ' ');
    out.push_back({static_cast<pid_t>(std::stol(name)), std::move(*line)});
  }
  return out;
}

}  // namespace olv::test
