/*
 * Starts a server process, follows its output and its end, and stops it. start() launches the
 * child and gives each output pipe to a detached reader thread, which puts lines, the context size
 * and an activity count into GuardShared, where the guard's getters and waits find them. on_exit()
 * adds a detached thread that polls a pidfd and a wake pipe. stop() takes child and watch out of
 * the guard under child_mutex_, silences the watch, then goes from SIGTERM to SIGKILL. The threads
 * are not joined, so they reach shared state through shared_ptr, never through the guard.
 */
#include "olv-model-server/src/server/process/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "olv-model-server/src/server/process/attach.h"
#include "olv-model-server/src/server/process/kill.h"
#include "olv-model-server/src/server/types/duration.h"
#include "olv-model-server/src/server/types/fatal.h"
#include "olv-model-server/src/server/types/number.h"
#include "platform/log/log.h"
#include "platform/os/pipe.h"
#include "platform/process/identity.h"
#include "platform/url/utf8.h"

namespace olv::model_server {
namespace detail {

// The cells the reader threads share with the guard; each side holds a
// reference, so either may end first.
struct GuardShared {
  // Context size, tail and activity have a mutex each, and no code here holds two of them at once.
  mutable std::mutex ctx_mutex;
  std::optional<std::uint32_t> inferred_ctx;

  mutable std::mutex tail_mutex;
  std::deque<std::string> tail;

  mutable std::mutex activity_mutex;
  mutable std::condition_variable activity_changed;
  // Only ever grows, so a caller can compare it with a value read earlier and miss nothing in
  // between.
  std::uint64_t activity = 0;
  int open_streams = 2;  // standard output and error, until their readers see the end

  // Counts as activity too, so callers of wait_for_output() also wake when a stream ends.
  void close_stream() {
    {
      std::lock_guard lock(activity_mutex);
      ++activity;
      --open_streams;
    }
    // One condition variable serves two different conditions, so all waiters have to be woken to
    // check their own.
    activity_changed.notify_all();
  }

  void bump_activity() {
    {
      std::lock_guard lock(activity_mutex);
      ++activity;
    }
    activity_changed.notify_all();
  }
};

// The watch for the child's end and what it calls then. The watcher thread
// holds a reference, so either it or the guard may go first.
struct ExitWatch {
  std::mutex mutex;
  std::function<void()> ended;
  os::UniqueFd wake;  // the watcher polls the other end; closed to end it

  // Ends the watch without a call.
  void silence() {
    // Under the mutex, so the watcher sees either the callback with an open wake end or neither of
    // them.
    std::lock_guard lock(mutex);
    ended = nullptr;
    wake.reset();
  }
};

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "olv_model_server::server::process::guard";

// Reads whole lines from one output stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // A line without its "\n" (and a "\r" before it); the last line counts
  // without a newline. Empty at end of stream; an errno on failure.
  std::expected<std::optional<std::string>, int> next() {
    while (true) {
      // The search resumes at scanned_, so a long line that arrives in many reads is not searched
      // again from its start each time.
      if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = pending_.size();
      // Checked after the search, so lines already buffered are handed out before the end is
      // reported.
      if (eof_) {
        if (pending_.empty()) return std::optional<std::string>{};
        std::string line = std::move(pending_);
        pending_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char buffer[8192];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (n == 0) {
        eof_ = true;
      } else {
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  int fd_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// Reads until end of stream and throws the bytes away, so a server that keeps
// writing never blocks on a full pipe and never sees it closed.
void drain(int fd) {
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) return;
  }
}

// Owns `fd` and closes it at the end. Each line goes to the tail and the context parser until the
// stream ends, a read fails, the text is not UTF-8 or the window has passed.
void read_output(int fd, std::shared_ptr<detail::GuardShared> shared, std::chrono::milliseconds window) {
  auto started = std::chrono::steady_clock::now();
  LineReader reader(fd);
  bool finished = false;
  while (!finished) {
    auto line = reader.next();
    if (line && !*line) break;  // end of stream
    // The clock is checked only once next() returns, so a silent server does not trigger this.
    // With a 30 s window, a line at 29 s is kept; one at 31 s is dropped and the rest is drained.
    if (std::chrono::steady_clock::now() - started > window) {
      log::warn(kTarget, "Timeout waiting for n_ctx in server output after {}", duration_debug(window));
      drain(fd);
      break;
    }
    if (!line) {
      log::debug(kTarget, "Error reading server output line: {}", IoError::from_errno(line.error()).to_string());
      break;
    }
    const std::string& text = **line;
    if (olv::url::sanitize_utf8(text) != text) {
      log::debug(kTarget, "Error reading server output line: stream did not contain valid UTF-8");
      drain(fd);
      break;
    }
    {
      std::lock_guard lock(shared->tail_mutex);
      // Both streams share this tail. At 80 lines the oldest goes before the new one is added, so
      // it never holds more than 80.
      if (shared->tail.size() >= ServerProcessGuard::kTailLines) shared->tail.pop_front();
      shared->tail.push_back(text);
    }
    if (auto n_ctx = parse_n_ctx_from_line(text)) {
      log::info(kTarget, "Inferred context window from CLI: {}", *n_ctx);
      std::lock_guard lock(shared->ctx_mutex);
      // The first size found wins, whichever stream reports it; later ones are logged but not
      // stored.
      if (!shared->inferred_ctx) shared->inferred_ctx = *n_ctx;
    }
    // Comes after the tail and the context size are written, so a woken waiter finds this line's
    // results in place.
    shared->bump_activity();
  }
  ::close(fd);
  // Last step of the reader: once both have come this far, no more lines are added to the tail.
  shared->close_stream();
}

void start_reader(int fd, std::shared_ptr<detail::GuardShared> shared, std::chrono::milliseconds window) {
  try {
    std::thread(read_output, fd, std::move(shared), window).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

// Waits for the child's end (its pidfd readable) or for the watch to be
// silenced (its wake pipe closed), whichever comes first.
void watch_exit(os::UniqueFd pidfd, os::UniqueFd wake, std::shared_ptr<detail::ExitWatch> watch) {
  pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) {
      log::error(kTarget, "Watching the server process for its end failed: {}", IoError::from_errno(errno).to_string());
      return;
    }
  }
  // Without POLLIN on the pidfd it was the wake pipe that ended the poll, so the watch was
  // silenced.
  if (!(fds[0].revents & POLLIN)) return;
  std::function<void()> ended;
  {
    std::lock_guard lock(watch->mutex);
    // A stop that began meanwhile has the last word.
    if (watch->wake) ended = std::exchange(watch->ended, nullptr);
  }
  if (ended) ended();
}

}  // namespace

// "llama_context: n_ctx = 8192" gives 8192: the piece after the first "=" is " 8192", which is
// trimmed and parsed. A second "=" would end the piece. A line without the marker, without "=" or
// without a valid number gives nothing.
std::optional<std::uint32_t> parse_n_ctx_from_line(std::string_view line) {
  if (line.find("llama_context: n_ctx") == std::string_view::npos) return std::nullopt;
  auto first = line.find('=');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = line.substr(first + 1);
  piece = piece.substr(0, piece.find('='));
  auto value = parse_unsigned<std::uint32_t>(trim(piece));
  if (!value) return std::nullopt;
  return *value;
}

ServerProcessGuard::ServerProcessGuard(std::shared_ptr<detail::GuardShared> shared, process::Child child,
                                       os::UniqueFd lifeline)
    : shared_(std::move(shared)), child_(std::move(child)), lifeline_(std::move(lifeline)) {}

std::expected<std::unique_ptr<ServerProcessGuard>, ProcessError> ServerProcessGuard::start(
    const std::filesystem::path& program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
    const EnvList& env) {
  return start(program, cwd, args, env, kOutputWindow);
}

std::expected<std::unique_ptr<ServerProcessGuard>, ProcessError> ServerProcessGuard::start(
    const std::filesystem::path& program, const std::filesystem::path& cwd, const std::vector<std::string>& args,
    const EnvList& env, std::chrono::milliseconds output_window) {
  log::info(kTarget, "Starting ServerProcessGuard with command: {}", detail::command_debug(program, cwd, args, env));
  auto attached = detail::attach(program, cwd, args, env);
  if (!attached) return std::unexpected(attached.error());

  auto shared = std::make_shared<detail::GuardShared>();
  // release() gives the descriptor up to the reader thread, which closes it; the child handle must
  // not close it as well.
  start_reader(attached->child.out.release(), shared, output_window);
  start_reader(attached->child.err.release(), shared, output_window);
  return std::unique_ptr<ServerProcessGuard>(
      new ServerProcessGuard(std::move(shared), std::move(attached->child), std::move(attached->lifeline)));
}

ServerProcessGuard::~ServerProcessGuard() {
  if (auto stopped = stop(); !stopped) {
    log::error(kTarget, "Failed to stop server process: {}", stopped.error().to_string());
  }
  // Released only after stop(), so the child gets its SIGTERM before the lifeline ends. If
  // stopping failed, the end of file still reaches the child.
  lifeline_.reset();
}

std::expected<bool, ProcessError> ServerProcessGuard::has_exited() {
  std::unique_lock lock(child_mutex_);
  // stop() empties child_ before it starts waiting, so this reports true while a stop is still in
  // progress.
  if (!child_) return true;
  auto status = child_->try_wait();
  if (!status) return std::unexpected(ProcessError::command_failed("get exit status", IoError::from_errno(status.error())));
  if (status->has_value()) return true;
  // Killed, its main thread ends first and the others follow within
  // moments; a request sent meanwhile would only be reset.
  return process::main_thread_ended(child_->pid());
}

void ServerProcessGuard::on_exit(std::function<void()> ended) {
  std::unique_lock lock(child_mutex_);
  if (!child_) return;
  // One watcher thread serves the guard; a later call swaps the callback under the watch's own
  // mutex, which the watcher takes too.
  if (exit_watch_) {
    std::lock_guard watch_lock(exit_watch_->mutex);
    exit_watch_->ended = std::move(ended);
    return;
  }
  // The watcher polls a duplicate, so it does not depend on how long the guard's child handle
  // keeps its descriptor open.
  os::UniqueFd pidfd(::fcntl(child_->pidfd(), F_DUPFD_CLOEXEC, 0));
  if (!pidfd) {
    log::error(kTarget, "Cannot watch the server process for its end: {}", IoError::from_errno(errno).to_string());
    return;
  }
  auto wake = os::make_pipe();
  if (!wake) {
    log::error(kTarget, "Cannot watch the server process for its end: {}", IoError::from_errno(wake.error()).to_string());
    return;
  }
  auto watch = std::make_shared<detail::ExitWatch>();
  watch->ended = std::move(ended);
  watch->wake = std::move(wake->write);
  try {
    std::thread(watch_exit, std::move(pidfd), std::move(wake->read), watch).detach();
  } catch (const std::system_error& e) {
    log::error(kTarget, "Cannot watch the server process for its end: {}", e.what());
    return;
  }
  // Stored only once the thread runs, so after a failed start a later call can try again.
  exit_watch_ = std::move(watch);
}

std::string ServerProcessGuard::recent_output() const {
  std::deque<std::string> lines;
  {
    std::lock_guard lock(shared_->tail_mutex);
    // Copied under the lock and joined outside it, so the readers are not held up while the text
    // is built.
    lines = shared_->tail;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<std::uint32_t> ServerProcessGuard::inferred_ctx_window() const {
  std::lock_guard lock(shared_->ctx_mutex);
  return shared_->inferred_ctx;
}

std::uint32_t ServerProcessGuard::pid() const {
  std::shared_lock lock(child_mutex_);
  if (!child_) fatal("Child process not spawned");
  return static_cast<std::uint32_t>(child_->pid());
}

std::expected<void, ProcessError> ServerProcessGuard::stop() {
  std::optional<process::Child> child;
  std::shared_ptr<detail::ExitWatch> watch;
  {
    // Taking both out under the lock makes one caller the owner of the shutdown. A second call
    // finds nothing and succeeds at once, even if the first is still waiting, and the waits below
    // run without blocking has_exited() or pid().
    std::unique_lock lock(child_mutex_);
    child.swap(child_);
    watch.swap(exit_watch_);
  }
  // An end that this stop brings about is no news to the watch's owner.
  if (watch) watch->silence();
  if (!child) return {};

  auto fail = [](ProcessError error) -> std::expected<void, ProcessError> {
    log::error(kTarget, "Failed to stop server process: {}", error.to_string());
    return std::unexpected(std::move(error));
  };

  // A child that has already ended needs no signal.
  auto ended = child->try_wait();
  if (!ended) return fail(ProcessError::command_failed("get exit status", IoError::from_errno(ended.error())));
  if (*ended) return {};

  const auto pid = static_cast<std::uint32_t>(child->pid());
  // A failed SIGTERM is only logged, because the wait and the SIGKILL below still follow.
  if (auto sent = kill_pid(pid); !sent) {
    log::error(kTarget, "Failed to send TERM to PID {}: {}", pid, sent.error().to_string());
  }
  auto polite = child->wait_for(std::chrono::seconds(2));
  if (!polite) return fail(ProcessError::command_failed("polite wait for exit", IoError::from_errno(polite.error())));
  if (*polite) {
    log::info(kTarget, "Server process exited gracefully with status: {}", (*polite)->to_string());
    return {};
  }

  if (auto killed = child->signal(SIGKILL); !killed) {
    int e = killed.error();
    return fail(e == EPERM ? ProcessError::permission_denied("force-kill", IoError::from_errno(e))
                           : ProcessError::command_failed("force-kill", IoError::from_errno(e)));
  }
  auto forced = child->wait_for(std::chrono::seconds(1));
  if (!forced) return fail(ProcessError::command_failed("wait after force-kill", IoError::from_errno(forced.error())));
  if (*forced) {
    log::info(kTarget, "Server force-killed; exit status {}", (*forced)->to_string());
    return {};
  }
  // Three seconds may have passed by now, but the error reports just the 1 s wait after SIGKILL,
  // with this pid as the one left over.
  return fail(ProcessError::termination_timeout("force-kill", std::chrono::seconds(1), {pid}));
}

std::uint64_t ServerProcessGuard::output_activity() const {
  std::lock_guard lock(shared_->activity_mutex);
  return shared_->activity;
}

// Raises the count as well as notifying; a bare notification would leave the condition in
// wait_for_output() false, and the waiter would go back to sleep.
void ServerProcessGuard::wake_waiters() const { shared_->bump_activity(); }

bool ServerProcessGuard::wait_for_output_end(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->activity_mutex);
  // The count runs from 2 to 0, one step per finished reader. At the deadline the result is the
  // condition's value at that moment.
  return shared_->activity_changed.wait_until(lock, deadline, [&] { return shared_->open_streams <= 0; });
}

// Read output_activity() before looking at the server, then pass that value here. If it was 5 and
// a line has since made it 6, this returns true at once instead of missing the line.
bool ServerProcessGuard::wait_for_output(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->activity_mutex);
  return shared_->activity_changed.wait_until(lock, deadline, [&] { return shared_->activity > seen; });
}

}  // namespace olv::model_server
