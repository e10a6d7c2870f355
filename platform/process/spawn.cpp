#include "platform/process/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/process/detail/launch.h"
#include "platform/process/detail/reaper_protocol.h"
#include "platform/process/limits.h"

extern char** environ;

namespace olv::process {
namespace {

using Clock = std::chrono::steady_clock;

using detail::Launch;
using detail::Note;
using detail::NoteKind;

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

// The stack a task started with clone() runs on: 64 KiB above a guard page.
// Mapping a fresh one for each start and unmapping it after is a measurable
// part of starting a small program (the unmap has to reach every processor
// the application ran on), so the last few are kept for the next starts.
class TaskStack {
 public:
  static constexpr std::size_t kGuard = 4096;
  static constexpr std::size_t kSize = 64 * 1024;

  static std::expected<TaskStack, int> take() {
    {
      Pool& pool = Pool::get();
      std::lock_guard lock(pool.mutex);
      if (!pool.kept.empty()) {
        TaskStack stack(pool.kept.back());
        pool.kept.pop_back();
        return stack;
      }
    }
    void* base = ::mmap(nullptr, kGuard + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return std::unexpected(errno);
    ::mprotect(base, kGuard, PROT_NONE);
    return TaskStack(base);
  }

  TaskStack() = default;
  TaskStack(TaskStack&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
  TaskStack& operator=(TaskStack&& other) noexcept {
    std::swap(base_, other.base_);
    return *this;
  }
  // Only once the task that ran on it has ended: the next start runs on it.
  ~TaskStack() {
    if (!base_) return;
    {
      Pool& pool = Pool::get();
      std::lock_guard lock(pool.mutex);
      if (pool.kept.size() < Pool::kKept) {
        pool.kept.push_back(base_);
        return;
      }
    }
    ::munmap(base_, kGuard + kSize);
  }

  char* top() const { return static_cast<char*>(base_) + kGuard + kSize; }

 private:
  struct Pool {
    static constexpr std::size_t kKept = 32;
    std::mutex mutex;
    std::vector<void*> kept;
    // Never destroyed: a child may still be started or ended while the
    // application's statics go.
    static Pool& get() {
      static Pool* pool = new Pool;
      return *pool;
    }
  };

  explicit TaskStack(void* base) : base_(base) {}
  void* base_ = nullptr;
};

// Starts the child described by `launch` and waits until it has exec'd or
// failed to.
std::expected<Started, int> start(Launch& launch) {
  auto stack = TaskStack::take();
  if (!stack) return std::unexpected(stack.error());
  // No signal handler may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int pidfd = -1;
  const pid_t pid =
      ::clone(detail::child_main, stack->top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &launch, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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

void restore_descriptor_limits(Launch& launch) {
  if (auto limits = children_descriptor_limits()) {
    launch.limit_files = true;
    launch.files.rlim_cur = limits->soft;
    launch.files.rlim_max = limits->hard;
  }
}

// The next note the reaper has sent; an errno when there is none (EAGAIN),
// or none will come (EPIPE).
std::expected<Note, int> next_note(int control) {
  for (;;) {
    Note note{};
    const ssize_t n = ::recv(control, &note, sizeof note, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof note)) return note;
    if (n == 0) return std::unexpected(EPIPE);
    if (n > 0) return std::unexpected(EPROTO);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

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

// The resource limits of `options`, and the descriptor limit the
// application started with.
void set_limits(Launch& launch, const SpawnOptions& options) {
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
  restore_descriptor_limits(launch);
}

// The launch of `options` over `streams`, without a program yet.
Launch launch_for(const SpawnOptions& options, Streams& streams, bool group) {
  Launch launch;
  launch.sources = streams.sources.data();
  launch.copies = streams.copies.data();
  launch.count = static_cast<int>(streams.sources.size());
  launch.group = group ? 0 : -1;
  set_limits(launch, options);
  return launch;
}

// What a contained child's reaper reads, kept by its Child until the reaper
// has ended: the reaper runs in the application's memory.
struct ReaperMemory {
  detail::ReaperTask task;
  std::string path;
  std::string cwd;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  TaskStack stack;

  ReaperMemory() = default;
  ReaperMemory(const ReaperMemory&) = delete;
  ReaperMemory& operator=(const ReaperMemory&) = delete;
};

struct ContainedStart {
  pid_t pid;
  os::UniqueFd pidfd;
  os::UniqueFd control;
  std::shared_ptr<ReaperMemory> memory;
};

// Starts the reaper of a contained child, which starts the child itself: a
// task of its own that shares the application's memory (no program to load,
// so it costs about what a thread does) and runs only system calls.
std::expected<ContainedStart, int> start_contained(const std::filesystem::path& program, std::string path,
                                                   const SpawnOptions& options, const Streams& streams) {
  auto memory = std::make_shared<ReaperMemory>();
  memory->path = std::move(path);
  memory->argv_text.reserve(options.args.size() + 1);
  memory->argv_text.push_back(program.string());
  memory->argv_text.insert(memory->argv_text.end(), options.args.begin(), options.args.end());
  memory->argv = pointers(memory->argv_text);
  // The environment as it is now: the reaper reads it later, when the
  // application's own may have changed.
  memory->env_text = merged_environment(options.env);
  memory->envp = pointers(memory->env_text);
  memory->cwd = options.cwd.string();

  Launch& launch = memory->task.program;
  launch.path = memory->path.c_str();
  launch.argv = memory->argv.data();
  launch.envp = memory->envp.data();
  launch.cwd = memory->cwd.empty() ? nullptr : memory->cwd.c_str();
  set_limits(launch, options);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
  os::UniqueFd control(pair[0]), reaper_control(pair[1]);
  for (int i = 0; i < 3; ++i) memory->task.sources[i] = streams.sources[i];
  memory->task.sources[3] = reaper_control.get();

  auto stack = TaskStack::take();
  if (!stack) return std::unexpected(stack.error());
  memory->stack = std::move(*stack);
  // The reaper starts with every signal blocked and keeps them so.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int pidfd = -1;
  const pid_t pid =
      ::clone(detail::reaper_main, memory->stack.top(), CLONE_VM | CLONE_PIDFD | SIGCHLD, &memory->task, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(clone_error);
  return ContainedStart{pid, os::UniqueFd(pidfd), std::move(control), std::move(memory)};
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
      lifeline_(std::move(other.lifeline_)),
      contained_(other.contained_),
      start_error_(other.start_error_),
      control_(std::move(other.control_)),
      reaper_memory_(std::move(other.reaper_memory_)) {}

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
    contained_ = other.contained_;
    start_error_ = other.start_error_;
    control_ = std::move(other.control_);
    reaper_memory_ = std::move(other.reaper_memory_);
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
  status_ = contained_ ? contained_status(raw) : ExitStatus{raw};
  reaper_memory_.reset();  // the reaper, which read it, has ended
  return status_;
}

ExitStatus Child::contained_status(int reaper_raw) {
  // The reaper sends its notes before it ends, so they are there by now
  // unless the reaper itself was killed.
  std::optional<ExitStatus> status;
  while (control_) {
    auto note = next_note(control_.get());
    if (!note) break;
    if (note->kind == NoteKind::ended) status = ExitStatus{note->value};
    if (note->kind == NoteKind::not_started) {
      start_error_ = note->value;
      status = ExitStatus{127 << 8};
    }
  }
  control_.reset();
  return status ? *status : ExitStatus{reaper_raw};
}

std::expected<std::optional<ExitStatus>, int> Child::wait_for(std::chrono::milliseconds limit) {
  auto status = try_wait();
  if (!status || *status) return status;
  ended_by(pidfd_.get(), Clock::now() + limit);
  return try_wait();
}

std::expected<void, int> Child::signal(int sig) {
  if (contained_) {
    // The reaper signals the child's group; once it has ended there is no
    // one left to signal.
    if (status_ || !control_) return {};
    const Note note{NoteKind::signal, sig};
    if (::send(control_.get(), &note, sizeof note, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EPIPE &&
        errno != ECONNRESET) {
      return std::unexpected(errno);
    }
    return {};
  }
  // A reaped leader's group id may belong to someone else by now, unless
  // the watcher (a member, not yet reaped) still holds it.
  const bool group_held = group_ && (!status_ || (watcher_ && !watcher_->status_));
  if (status_ && !group_held) return {};
  if (::kill(group_held ? -pid_ : pid_, sig) != 0 && errno != ESRCH) return std::unexpected(errno);
  return {};
}

ExitStatus Child::terminate(std::chrono::milliseconds grace) {
  if (contained_) return end_contained(grace);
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
    status_after(ended);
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

ExitStatus Child::status_after(bool ended) {
  auto status = ended ? try_wait() : std::expected<std::optional<ExitStatus>, int>(std::optional<ExitStatus>{});
  if (!status || !*status) {
    // Stuck in the kernel past SIGKILL: a waiter reaps it whenever it ends
    // (and only then lets go of what a reaper reads).
    std::thread([pid = pid_, memory = std::move(reaper_memory_)] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    status_ = ExitStatus{SIGKILL};
  }
  return *status_;
}

ExitStatus Child::end_contained(std::chrono::milliseconds grace) {
  if (!status_) {
    bool ended = false;
    if (grace.count() > 0) {
      (void)signal(SIGTERM);
      ended = ended_by(pidfd_.get(), Clock::now() + grace);
    }
    if (!ended) {
      // The reaper ends everything once its input ends, and still tells
      // how the child ended.
      if (control_) ::shutdown(control_.get(), SHUT_WR);
      ended = ended_by(pidfd_.get(), Clock::now() + kReapLimit);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ended = ended_by(pidfd_.get(), Clock::now() + kReapLimit);
    }
    status_after(ended);
  }
  control_.reset();
  return *status_;
}

std::expected<Child, int> spawn(const std::filesystem::path& program, const SpawnOptions& options) {
  auto path = resolve(program);
  if (!path) return std::unexpected(path.error());

  if (options.contain) {
    if (!options.pass_fds.empty()) return std::unexpected(EINVAL);
    Streams streams;
    if (auto made = make_streams(options, streams); !made) return std::unexpected(made.error());
    auto started = start_contained(program, std::move(*path), options, streams);
    if (!started) return std::unexpected(started.error());
    Child child(started->pid, std::move(started->pidfd), true);
    streams.hand_to(child);
    child.contained_ = true;
    child.control_ = std::move(started->control);
    child.reaper_memory_ = std::move(started->memory);
    // No wait for the program's start: its input can be written meanwhile,
    // and a program that cannot start ends at once (start_error).
    return child;
  }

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
  restore_descriptor_limits(watch);
  auto watcher = start(watch);
  if (!watcher) return std::unexpected(watcher.error());
  child.watcher_.reset(new Child(watcher->pid, std::move(watcher->pidfd), false));
  child.lifeline_ = std::move(lifeline->write);
  return child;
}

std::expected<Child, int> fork_run(const SpawnOptions& options, int (*body)(void*), void* arg) {
  if (options.end_with_parent || options.contain || !options.env.empty() || !options.cwd.empty())
    return std::unexpected(EINVAL);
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
  if (pid == 0) detail::child_main(&launch);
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
