#include "platform/process/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <thread>

extern char** environ;

namespace olv::process {
namespace {

using Clock = std::chrono::steady_clock;

// What the child does between its start and exec. It runs on a stack of its
// own in the application's memory while the starting thread waits (as
// vfork does), so it makes system calls only: no allocation, no locks.
struct Launch {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;    // nullptr: stay
  const int* sources = nullptr;  // the child's descriptor i is sources[i]; -1 leaves it closed
  int* copies = nullptr;         // room for one number per source
  int count = 0;
  pid_t group = -1;  // -1: the application's; 0: a new one; else join that one
  bool limit_as = false;
  bool limit_cpu = false;
  rlimit as{};
  rlimit cpu{};
  // Set for fork_run: what the copy runs instead of exec.
  int (*body)(void*) = nullptr;
  void* body_arg = nullptr;
  volatile int error = 0;  // the child's errno when it could not exec
};

[[noreturn]] void fail_in_child(Launch& launch) {
  launch.error = errno ? errno : EINVAL;
  ::_exit(127);
}

int child_main(void* arg) {
  Launch& launch = *static_cast<Launch*>(arg);
  // Default handling for every signal: a handler of the application must
  // never run here, and an ignored SIGPIPE must not be inherited.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  // The C library keeps the signals below SIGRTMIN for itself and refuses to
  // change them; one the application's parent ignored would stay ignored in
  // every program we start, so the kernel is asked directly.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } kernel_default{SIG_DFL, 0, nullptr, 0};
  for (int s = 32; s < SIGRTMIN; ++s) {
    ::syscall(SYS_rt_sigaction, s, &kernel_default, nullptr, sizeof kernel_default.mask);
  }
  // Copy every source above the targets first, so that no dup2 overwrites a
  // source another target still needs; then give each its number and close
  // everything else.
  const int floor = launch.count > 3 ? launch.count : 3;
  for (int i = 0; i < launch.count; ++i) {
    launch.copies[i] = -1;
    if (launch.sources[i] < 0) continue;
    launch.copies[i] = ::fcntl(launch.sources[i], F_DUPFD_CLOEXEC, floor);
    if (launch.copies[i] < 0 && errno != EBADF) fail_in_child(launch);
  }
  for (int i = 0; i < launch.count; ++i) {
    if (launch.copies[i] < 0) {
      ::close(i);
    } else if (::dup2(launch.copies[i], i) < 0) {
      fail_in_child(launch);
    }
  }
  if (::close_range(static_cast<unsigned>(launch.count), ~0U, 0) != 0) {
    rlimit open_max{};
    ::getrlimit(RLIMIT_NOFILE, &open_max);
    for (rlim_t fd = static_cast<rlim_t>(launch.count); fd < open_max.rlim_cur; ++fd) ::close(static_cast<int>(fd));
  }
  if (launch.cwd && ::chdir(launch.cwd) != 0) fail_in_child(launch);
  if (launch.group >= 0 && ::setpgid(0, launch.group) != 0) fail_in_child(launch);
  if (launch.limit_as && ::setrlimit(RLIMIT_AS, &launch.as) != 0) fail_in_child(launch);
  if (launch.limit_cpu && ::setrlimit(RLIMIT_CPU, &launch.cpu) != 0) fail_in_child(launch);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (launch.body) ::_exit(launch.body(launch.body_arg));
  ::execve(launch.path, launch.argv, launch.envp);
  fail_in_child(launch);
}

// The program's path: as given when it holds a slash, else the first
// executable regular file of that name on PATH.
std::expected<std::string, int> resolve(const std::filesystem::path& program) {
  std::string name = program.string();
  if (name.empty()) return std::unexpected(ENOENT);
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    candidate += candidate.empty() ? "./" : "/";
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

// The application's environment with the additions applied in order.
std::vector<std::string> merged_environment(const EnvList& env) {
  std::vector<std::string> entries;
  std::map<std::string, std::size_t, std::less<>> index;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    index.emplace(std::string(entry.substr(0, entry.find('='))), entries.size());
    entries.emplace_back(entry);
  }
  for (const auto& [name, value] : env) {
    std::string entry = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      entries[it->second] = std::move(entry);
    } else {
      index.emplace(name, entries.size());
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Started {
  pid_t pid;
  os::UniqueFd pidfd;
};

// Starts the child described by `launch` and waits until it has exec'd or
// failed to.
std::expected<Started, int> start(Launch& launch) {
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  // No signal handler may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int pidfd = -1;
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kStack,
                            CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &launch, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return std::unexpected(clone_error);
  os::UniqueFd owned(pidfd);
  if (launch.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(static_cast<int>(launch.error));
  }
  return Started{pid, std::move(owned)};
}

// Milliseconds for poll() until `deadline`, at least 0.
int poll_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Blocks until the process behind `pidfd` has ended (it stays unreaped) or
// the deadline passes; true when it ended.
bool ended_by(int pidfd, Clock::time_point deadline) {
  while (true) {
    pollfd p{pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_ms(deadline));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && Clock::now() >= deadline) return false;
  }
}

constexpr auto kReapLimit = std::chrono::seconds(5);

// The child's standard streams and passed descriptors, as `sources` of a
// Launch, with the application's ends of its pipes.
struct Streams {
  os::UniqueFd null;
  os::Pipe pipes[3];
  std::vector<int> sources;
  std::vector<int> copies;

  void hand_to(Child& child) {
    child.in = std::move(pipes[0].write);
    child.out = std::move(pipes[1].read);
    child.err = std::move(pipes[2].read);
  }
};

std::expected<void, int> make_streams(const SpawnOptions& options, Streams& s) {
  const Stdio modes[3] = {options.in, options.out, options.err};
  s.sources.assign(3 + options.pass_fds.size(), -1);
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
      case Stdio::inherit:
        s.sources[i] = i;
        break;
      case Stdio::null:
        if (!s.null) s.null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!s.null) return std::unexpected(errno);
        s.sources[i] = s.null.get();
        break;
      case Stdio::pipe: {
        auto p = os::make_pipe();
        if (!p) return std::unexpected(p.error());
        s.pipes[i] = std::move(*p);
        s.sources[i] = (i == 0 ? s.pipes[i].read : s.pipes[i].write).get();
        break;
      }
    }
  }
  for (std::size_t k = 0; k < options.pass_fds.size(); ++k) s.sources[3 + k] = options.pass_fds[k];
  s.copies.assign(s.sources.size(), -1);
  return {};
}

// The launch of `options` over `streams`, without a program yet.
Launch launch_for(const SpawnOptions& options, Streams& streams, bool group) {
  Launch launch;
  launch.sources = streams.sources.data();
  launch.copies = streams.copies.data();
  launch.count = static_cast<int>(streams.sources.size());
  launch.group = group ? 0 : -1;
  if (options.address_space_limit) {
    launch.limit_as = true;
    launch.as.rlim_cur = launch.as.rlim_max = *options.address_space_limit;
  }
  if (options.cpu_time_limit) {
    launch.limit_cpu = true;
    launch.cpu.rlim_cur = *options.cpu_time_limit;
    // The hard limit one second later: SIGXCPU first, then SIGKILL.
    launch.cpu.rlim_max = *options.cpu_time_limit + 1;
  }
  return launch;
}

// Whether this process runs one thread only.
bool single_threaded() {
  std::size_t threads = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(tasks)) threads += e->d_name[0] != '.';
    ::closedir(tasks);
  }
  return threads == 1;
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

Child::Child(Child&& other) noexcept
    : in(std::move(other.in)),
      out(std::move(other.out)),
      err(std::move(other.err)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      group_(other.group_),
      status_(std::move(other.status_)),
      watcher_(std::move(other.watcher_)),
      lifeline_(std::move(other.lifeline_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    end();
    in = std::move(other.in);
    out = std::move(other.out);
    err = std::move(other.err);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    group_ = other.group_;
    status_ = std::move(other.status_);
    watcher_ = std::move(other.watcher_);
    lifeline_ = std::move(other.lifeline_);
  }
  return *this;
}

Child::~Child() { end(); }

void Child::end() noexcept {
  if (pid_ < 0) return;
  in.reset();
  out.reset();
  err.reset();
  (void)terminate(std::chrono::milliseconds(0));
  pid_ = -1;
}

std::expected<std::optional<ExitStatus>, int> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(errno);
  if (got == 0) return std::optional<ExitStatus>{};
  status_ = ExitStatus{raw};
  return status_;
}

std::expected<std::optional<ExitStatus>, int> Child::wait_for(std::chrono::milliseconds limit) {
  auto status = try_wait();
  if (!status || *status) return status;
  ended_by(pidfd_.get(), Clock::now() + limit);
  return try_wait();
}

std::expected<void, int> Child::signal(int sig) {
  // A reaped leader's group id may belong to someone else by now, unless
  // the watcher (a member, not yet reaped) still holds it.
  const bool group_held = group_ && (!status_ || (watcher_ && !watcher_->status_));
  if (status_ && !group_held) return {};
  if (::kill(group_held ? -pid_ : pid_, sig) != 0 && errno != ESRCH) return std::unexpected(errno);
  return {};
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
  if (!status_) {
    bool ended = false;
    if (grace.count() > 0) {
      (void)signal(SIGTERM);
      ended = ended_by(pidfd_.get(), Clock::now() + grace);
    }
    // For a group the rest of it goes too, while the unreaped leader still
    // holds the group's id.
    if (!ended || group_) (void)signal(SIGKILL);
    if (!ended) ended = ended_by(pidfd_.get(), Clock::now() + kReapLimit);
    auto status = ended ? try_wait() : std::expected<std::optional<ExitStatus>, int>(std::optional<ExitStatus>{});
    if (!status || !*status) {
      // Stuck in the kernel past SIGKILL: a waiter reaps it whenever it ends.
      std::thread([pid = pid_] { while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
      status_ = ExitStatus{SIGKILL};
    }
  } else {
    (void)signal(SIGKILL);  // what is left of the group
  }
  if (watcher_) {
    (void)watcher_->terminate(std::chrono::milliseconds(0));
    watcher_.reset();
  }
  lifeline_.reset();
  return *status_;
}

std::expected<Child, int> spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  auto path = resolve(program);
  if (!path) return std::unexpected(path.error());

  std::vector<std::string> argv_text;
  argv_text.reserve(options.args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers(argv_text);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_text = merged_environment(options.env);
    envp = pointers(env_text);
  }

  Streams streams;
  if (auto made = make_streams(options, streams); !made) return std::unexpected(made.error());
  const std::string cwd = options.cwd.string();
  const bool group = options.own_group || options.end_with_parent;
  Launch launch = launch_for(options, streams, group);
  launch.path = path->c_str();
  launch.argv = argv.data();
  launch.envp = envp.empty() ? environ : envp.data();
  launch.cwd = cwd.empty() ? nullptr : cwd.c_str();
  auto started = start(launch);
  if (!started) return std::unexpected(started.error());

  Child child(started->pid, std::move(started->pidfd), group);
  streams.hand_to(child);
  if (!options.end_with_parent) return child;

  // The watcher: a shell in the child's group that reads a pipe nobody
  // writes to; end of file comes when the last write end (the Child's) is
  // closed, by the Child or by the end of the application, and then it
  // kills the whole group, itself included.
  auto lifeline = os::make_pipe();
  if (!lifeline) return std::unexpected(lifeline.error());
  os::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return std::unexpected(errno);
  std::vector<std::string> watcher_text = {"sh", "-c", "read x; kill -s KILL 0"};
  std::vector<char*> watcher_argv = pointers(watcher_text);
  const int watcher_sources[3] = {lifeline->read.get(), null.get(), null.get()};
  int watcher_copies[3];
  Launch watch;
  watch.path = "/bin/sh";
  watch.argv = watcher_argv.data();
  watch.envp = environ;
  watch.sources = watcher_sources;
  watch.copies = watcher_copies;
  watch.count = 3;
  watch.group = child.pid_;
  auto watcher = start(watch);
  if (!watcher) return std::unexpected(watcher.error());
  child.watcher_.reset(new Child(watcher->pid, std::move(watcher->pidfd), false));
  child.lifeline_ = std::move(lifeline->write);
  return child;
}

std::expected<Child, int> fork_run(const SpawnOptions& options, int (*body)(void*), void* arg) {
  if (options.end_with_parent || !options.env.empty() || !options.cwd.empty()) return std::unexpected(EINVAL);
  if (!single_threaded()) return std::unexpected(EBUSY);
  Streams streams;
  if (auto made = make_streams(options, streams); !made) return std::unexpected(made.error());
  Launch launch = launch_for(options, streams, options.own_group);
  launch.body = body;
  launch.body_arg = arg;
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) child_main(&launch);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(fork_error);
  // The copy cannot report a failed set-up as an exec does: it ends with
  // status 127 instead.
  os::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
  Child child(pid, std::move(pidfd), options.own_group);
  streams.hand_to(child);
  return child;
}

}  // namespace olv::process
