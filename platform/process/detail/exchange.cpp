#include "platform/process/detail/exchange.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace olv::process::detail {
namespace {

// A write of what the child has room for; 0 when it has none just now.
std::expected<std::size_t, int> write_some(int fd, std::string_view bytes) {
  const ssize_t w = ::write(fd, bytes.data(), bytes.size());
  if (w >= 0) return static_cast<std::size_t>(w);
  if (errno == EAGAIN || errno == EINTR) return 0;
  return std::unexpected(errno);
}

// One piece of an output stream into `kept`, up to `cap`; what is past it
// only counted. False once the stream has ended.
bool read_some(int fd, std::string& kept, std::uint64_t& dropped, std::size_t cap) {
  static thread_local char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t got = static_cast<std::size_t>(n);
  const std::size_t room = kept.size() < cap ? cap - kept.size() : 0;
  kept.append(buffer, got < room ? got : room);
  if (got > room) dropped += got - room;
  return true;
}

}  // namespace

Exchange::Exchange(Child child, RunLimits limits) : child_(std::move(child)), limits_(std::move(limits)) {
  if (child_.in) {
    if (limits_.input.empty()) {
      child_.in.reset();
    } else {
      ::fcntl(child_.in.get(), F_SETFL, ::fcntl(child_.in.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  until_ = deadline_from_now();
}

Exchange::Clock::time_point Exchange::deadline_from_now() const {
  return limits_.limit ? Clock::now() + *limits_.limit : Clock::time_point::max();
}

int Exchange::fd(Slot slot) const {
  switch (slot) {
    case input: return child_.in.get();
    case output: return child_.out.get();
    case error: return child_.err.get();
    case end: return exited_ ? -1 : child_.pidfd();
    default: return -1;
  }
}

void Exchange::stop_watching(os::UniqueFd& fd) {
  if (unwatch) unwatch(fd.get());
  fd.reset();
}

std::optional<RunError> Exchange::serve(Slot slot) {
  switch (slot) {
    case input: {
      if (!child_.in) break;
      auto w = write_some(child_.in.get(), std::string_view(limits_.input).substr(written_));
      if (!w) return RunError{RunError::Step::write, w.error()};
      written_ += *w;
      if (written_ == limits_.input.size()) {
        stop_watching(child_.in);
        // The rest of the run has its own limit, from the close of input.
        until_ = deadline_from_now();
      }
      break;
    }
    case output:
      if (child_.out && !read_some(child_.out.get(), result_.out, result_.out_dropped, limits_.out_cap))
        stop_watching(child_.out);
      break;
    case error:
      if (child_.err && !read_some(child_.err.get(), result_.err, result_.err_dropped, limits_.err_cap))
        stop_watching(child_.err);
      break;
    case end:
      if (!exited_) {
        if (unwatch) unwatch(child_.pidfd());
        exited_ = true;
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::expected<RunOutput, RunError> Exchange::conclude(bool timed_out) {
  if (timed_out) {
    result_.timed_out = true;
    result_.status = child_.kill();
    return std::move(result_);
  }
  auto status = child_.try_wait();
  if (!status || !*status) return fail(RunError{RunError::Step::wait, status ? ECHILD : status.error()});
  if (auto error = child_.start_error()) return std::unexpected(RunError{RunError::Step::start, *error});
  result_.status = **status;
  return std::move(result_);
}

std::expected<RunOutput, RunError> Exchange::fail(RunError error) {
  child_.kill();
  // A write that failed because the program never started is that failure.
  if (auto start = child_.start_error()) error = RunError{RunError::Step::start, *start};
  return std::unexpected(error);
}

std::optional<std::expected<RunOutput, RunError>> drive_until(Exchange& exchange, Exchange::Clock::time_point until) {
  // Input, both outputs and the child's end are watched together, so that
  // neither a program that answers before it has read all its input nor one
  // that closes its output and lives on can hold the run past the limit.
  while (!exchange.finished()) {
    pollfd fds[Exchange::slots];
    Exchange::Slot at[Exchange::slots];
    nfds_t n = 0;
    for (int s = 0; s < Exchange::slots; ++s) {
      const auto slot = static_cast<Exchange::Slot>(s);
      if (exchange.fd(slot) < 0) continue;
      at[n] = slot;
      fds[n++] = {exchange.fd(slot), Exchange::events(slot), 0};
    }
    const auto now = Exchange::Clock::now();
    if (exchange.deadline() <= now) return exchange.conclude(true);
    if (until <= now) return std::nullopt;
    const auto wake = std::min(exchange.deadline(), until);
    int wait_ms = -1;
    if (wake != Exchange::Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      wait_ms = left > 60'000 ? 60'000 : static_cast<int>(left);
    }
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return exchange.fail(RunError{RunError::Step::wait, errno});
    }
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      if (auto error = exchange.serve(at[i])) return exchange.fail(*error);
    }
  }
  return exchange.conclude(false);
}

std::expected<RunOutput, RunError> drive(Exchange& exchange) {
  return *drive_until(exchange, Exchange::Clock::time_point::max());
}

}  // namespace olv::process::detail
