/*
 * Moves a message over a file descriptor as a count followed by length and bytes for each field,
 * and packs string lists into a single field. Both directions wait with poll before each transfer
 * and go round again after a partial one, so the deadline covers the whole message, not each step.
 * A transfer that ends in anything but done may have stopped mid-message, and the stream then no
 * longer stands at the start of one.
 */
#include "src/document_worker/message.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace olv::document_worker {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events`; false with `why` set otherwise.
bool wait_ready(int fd, short events, Deadline deadline, Transfer& why) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // The cast drops fractions, so less than a millisecond left already counts as timed out.
      if (left <= 0) {
        why = Transfer::timed_out;
        return false;
      }
      // The extra millisecond makes up for the dropped fraction. The cap keeps the value within an
      // int; a longer wait just takes more rounds, so 90,000 ms left means a poll of 60,000 and
      // then one for the rest.
      timeout = static_cast<int>(std::min<long long>(left + 1, 60'000));
    }
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, timeout);
    if (ready > 0) return true;  // errors and hang-ups show in the read or write that follows
    if (ready < 0 && errno != EINTR) {
      why = Transfer::failed;
      return false;
    }
  }
}

Transfer from_errno(int error) {
  return error == EPIPE || error == ECONNRESET ? Transfer::closed : Transfer::failed;
}

// Writes every byte of the buffers, advancing through them as they go out.
Transfer write_all(int fd, std::vector<iovec> buffers, Deadline deadline) {
  std::size_t first = 0;
  bool socket = true;
  while (first < buffers.size()) {
    // Empty fields are passed over here, so a message that ends in one does not wait for readiness
    // with nothing left to send.
    if (buffers[first].iov_len == 0) {
      ++first;
      continue;
    }
    Transfer why = Transfer::done;
    if (!wait_ready(fd, POLLOUT, deadline, why)) return why;
    const int count = static_cast<int>(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
    ssize_t n = -1;
    if (socket) {
      msghdr header{};
      header.msg_iov = &buffers[first];
      header.msg_iovlen = static_cast<std::size_t>(count);
      // MSG_NOSIGNAL: a peer that went away is an error of this transfer, not
      // a SIGPIPE for the whole process.
      n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == ENOTSOCK) {
        socket = false;  // a pipe or a terminal, when the worker is run by hand
        continue;
      }
    } else {
      n = ::writev(fd, &buffers[first], count);
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return from_errno(errno);
    }
    auto written = static_cast<std::size_t>(n);
    // One call may end inside any buffer. With buffers of 4, 8 and 10 bytes and 9 written, the
    // first is finished and the second keeps its last 3 bytes for the next round.
    while (written > 0) {
      iovec& b = buffers[first];
      const std::size_t step = std::min(written, b.iov_len);
      b.iov_base = static_cast<char*>(b.iov_base) + step;
      b.iov_len -= step;
      written -= step;
      if (b.iov_len == 0) ++first;
    }
  }
  return Transfer::done;
}

Transfer read_exact(int fd, char* into, std::size_t size, Deadline deadline) {
  std::size_t have = 0;
  while (have < size) {
    Transfer why = Transfer::done;
    if (!wait_ready(fd, POLLIN, deadline, why)) return why;
    const ssize_t n = ::read(fd, into + have, size - have);
    // End of input before the full size is closed, even when some bytes have arrived. A size of
    // zero returns done without touching the descriptor.
    if (n == 0) return Transfer::closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return from_errno(errno);
    }
    have += static_cast<std::size_t>(n);
  }
  return Transfer::done;
}

}  // namespace

Transfer write_message(int fd, const Message& message, Deadline deadline) {
  if (message.size() > kMaxFields) return Transfer::malformed;
  std::uint32_t count = static_cast<std::uint32_t>(message.size());
  // Sized in full before any address is taken, since the buffers point into this vector, at the
  // count above and at the caller's strings until write_all returns.
  std::vector<std::uint64_t> lengths(message.size());
  std::vector<iovec> buffers;
  buffers.reserve(1 + 2 * message.size());
  buffers.push_back({&count, sizeof count});
  for (std::size_t i = 0; i < message.size(); ++i) {
    lengths[i] = message[i].size();
    buffers.push_back({&lengths[i], sizeof lengths[i]});
    buffers.push_back({const_cast<char*>(message[i].data()), message[i].size()});
  }
  return write_all(fd, std::move(buffers), deadline);
}

Transfer read_message(int fd, Message& out, std::uint64_t limit, Deadline deadline) {
  out.clear();
  std::uint32_t count = 0;
  if (auto t = read_exact(fd, reinterpret_cast<char*>(&count), sizeof count, deadline); t != Transfer::done) return t;
  // Checked before the resize, so a wrong count cannot ask for a huge list.
  if (count > kMaxFields) return Transfer::malformed;
  std::uint64_t left = limit;
  out.resize(count);
  for (std::string& field : out) {
    std::uint64_t length = 0;
    if (auto t = read_exact(fd, reinterpret_cast<char*>(&length), sizeof length, deadline); t != Transfer::done) return t;
    // Tested before the subtraction, which would wrap otherwise, and before the field is
    // allocated. With a limit of 10 and fields of 6 and 5 bytes, 4 are left after the first and
    // the second is refused unread. The count and the lengths themselves are not charged to the
    // limit.
    if (length > left) return Transfer::too_large;
    left -= length;
    // Sized once and filled by the reads: no zero-filling, no copies.
    Transfer t = Transfer::done;
    const auto size = static_cast<std::size_t>(length);
    field.resize_and_overwrite(size, [&](char* data, std::size_t) {
      t = read_exact(fd, data, size, deadline);
      return size;
    });
    if (t != Transfer::done) return t;
  }
  return Transfer::done;
}

// {"ab", ""} becomes "2:ab0:". The bytes need no escaping, as the length tells where each string
// ends, and an empty list becomes an empty field.
std::string pack(const std::vector<std::string>& strings) {
  std::string out;
  for (const auto& s : strings) {
    out += std::to_string(s.size());
    out += ':';
    out += s;
  }
  return out;
}

std::optional<std::vector<std::string>> unpack(std::string_view packed) {
  std::vector<std::string> strings;
  while (!packed.empty()) {
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(packed.data(), packed.data() + packed.size(), size);
    const auto digits = static_cast<std::size_t>(end - packed.data());
    // The test for digits reaching the end comes before *end is read and keeps the subtraction
    // from wrapping. "12:" is refused because 12 exceeds the 0 bytes after the colon; a missing or
    // overflowing number is refused through ec.
    if (ec != std::errc() || digits == packed.size() || *end != ':' || size > packed.size() - digits - 1) {
      return std::nullopt;
    }
    strings.emplace_back(packed.substr(digits + 1, size));
    packed.remove_prefix(digits + 1 + size);
  }
  return strings;
}

}  // namespace olv::document_worker
