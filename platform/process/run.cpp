#include "platform/process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os/sigpipe.h"

namespace olv::process {
namespace {

using Clock = std::chrono::steady_clock;

// A write of what the child has room for; 0 when it has none just now.
std::expected<std::size_t, int> write_some(int fd, std::string_view bytes) {
  const ssize_t w = ::write(fd, bytes.data(), bytes.size());
  if (w >= 0) return static_cast<std::size_t>(w);
  if (errno == EAGAIN || errno == EINTR) return 0;
  return std::unexpected(errno);
}

// One output stream: what is kept, and how much was dropped past the cap.
struct Sink {
  os::UniqueFd* fd;
  std::string* kept;
  std::uint64_t* dropped;
  std::size_t cap;

  // False once the stream has ended.
  bool read_some(char* buffer, std::size_t size) {
    const ssize_t n = ::read(fd->get(), buffer, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return true;
      fd->reset();
      return false;
    }
    if (n == 0) {
      fd->reset();
      return false;
    }
    const std::size_t got = static_cast<std::size_t>(n);
    const std::size_t room = kept->size() < cap ? cap - kept->size() : 0;
    kept->append(buffer, got < room ? got : room);
    if (got > room) *dropped += got - room;
    return true;
  }
};

}  // namespace

std::expected<RunOutput, RunError> run(const std::filesystem::path& program, const SpawnOptions& options,
                                       const RunLimits& limits) {
  auto spawned = spawn(program, options);
  if (!spawned) return std::unexpected(RunError{RunError::Step::start, spawned.error()});
  Child& child = *spawned;

  RunOutput result;
  std::size_t written = 0;
  if (child.in) {
    // A child that ends without reading its input makes the write fail
    // with EPIPE, never end the application.
    os::block_sigpipe_on_this_thread();
    if (limits.input.empty()) {
      child.in.reset();
    } else {
      ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  auto deadline = [&] {
    return limits.limit ? Clock::now() + *limits.limit : Clock::time_point::max();
  };
  Clock::time_point until = deadline();
  Sink sinks[2] = {{&child.out, &result.out, &result.out_dropped, limits.out_cap},
                   {&child.err, &result.err, &result.err_dropped, limits.err_cap}};
  bool exited = false;
  static thread_local char buffer[65536];

  // Input, both outputs and the child's end are watched together, so that
  // neither a program that answers before it has read all its input nor one
  // that closes its output and lives on can hold the run past the limit.
  while (true) {
    if (!child.in && !child.out && !child.err && exited) break;
    pollfd fds[4];
    int n = 0;
    int at_in = -1, at_out = -1, at_err = -1, at_end = -1;
    if (child.in) at_in = n, fds[n++] = {child.in.get(), POLLOUT, 0};
    if (child.out) at_out = n, fds[n++] = {child.out.get(), POLLIN, 0};
    if (child.err) at_err = n, fds[n++] = {child.err.get(), POLLIN, 0};
    if (!exited) at_end = n, fds[n++] = {child.pidfd(), POLLIN, 0};
    int wait_ms = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = left > 60'000 ? 60'000 : static_cast<int>(left);
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      child.kill();
      return std::unexpected(RunError{RunError::Step::wait, error});
    }
    if (ready == 0) continue;
    if (at_in >= 0 && fds[at_in].revents) {
      auto w = write_some(child.in.get(), std::string_view(limits.input).substr(written));
      if (!w) {
        child.kill();
        return std::unexpected(RunError{RunError::Step::write, w.error()});
      }
      written += *w;
      if (written == limits.input.size()) {
        child.in.reset();
        until = deadline();
      }
    }
    if (at_out >= 0 && fds[at_out].revents) sinks[0].read_some(buffer, sizeof buffer);
    if (at_err >= 0 && fds[at_err].revents) sinks[1].read_some(buffer, sizeof buffer);
    if (at_end >= 0 && fds[at_end].revents) exited = true;
  }
  if (result.timed_out) {
    result.status = child.kill();
    return result;
  }
  auto status = child.try_wait();
  if (!status || !*status) {
    const int error = status ? ECHILD : status.error();
    child.kill();
    return std::unexpected(RunError{RunError::Step::wait, error});
  }
  result.status = **status;
  return result;
}

std::expected<CommandOutput, int> run_to_end(const std::string& program, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd, bool capture,
                                             std::optional<std::chrono::milliseconds> limit) {
  SpawnOptions options;
  options.args = args;
  options.cwd = cwd;
  options.in = Stdio::null;
  options.out = options.err = capture ? Stdio::pipe : Stdio::inherit;
  options.own_group = limit.has_value();
  RunLimits limits;
  limits.limit = limit;
  auto ran = run(program, options, limits);
  if (!ran) return std::unexpected(ran.error().code);
  return CommandOutput{ran->status, std::move(ran->out), std::move(ran->err), ran->timed_out};
}

}  // namespace olv::process
