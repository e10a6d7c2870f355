/*
 * Speaks HTTP over a bare loopback socket, leaving the test in charge of the bytes sent and of
 * when and how much is read. fill() appends what arrives to pending_, and head(), receive() and
 * read_some() take bytes off its front, so what is left over from one answer begins the next. A
 * failed connect leaves fd_ at -1, and later sends and reads then fail. count_to_end() and reset()
 * finish a conversation.
 */
#include "tools/testing/raw_http_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace olv::test {

std::string RawReply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

RawHttpClient::RawHttpClient(std::uint16_t port, std::chrono::milliseconds timeout) : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes into microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawHttpClient::~RawHttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that could end the test program.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // send() may accept only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawHttpClient::fill() {
  char buffer[65536];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // An orderly end gives 0, an error or an elapsed receive timeout gives -1; callers see false for
  // each.
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> RawHttpClient::head() {
  std::size_t end;
  // Searching the whole buffer again finds a blank line whose four bytes arrived in separate
  // reads.
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  std::string text = pending_.substr(0, end + 4);
  pending_.erase(0, end + 4);
  return text;
}

// head_only suits answers to HEAD requests, which may state a content-length without sending a
// body.
std::optional<RawReply> RawHttpClient::receive(bool head_only) {
  auto text = head();
  if (!text || text->size() < 12) return std::nullopt;
  RawReply reply;
  reply.head = *text;
  // In "HTTP/1.1 200 OK" the status starts at offset 9 and ends before 12, hence the minimum
  // length above.
  reply.status = static_cast<unsigned>(std::strtoul(text->c_str() + 9, nullptr, 10));
  std::size_t line_end = text->find("\r\n");
  while (line_end != std::string::npos && line_end + 4 <= text->size()) {
    const std::size_t next = text->find("\r\n", line_end + 2);
    const std::string line = text->substr(line_end + 2, next - line_end - 2);
    line_end = next;
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Names are stored in lower case, so header() has to be asked for "content-length", not
    // "Content-Length".
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace(std::move(name), std::move(value));
  }
  if (!head_only) {
    // A missing header reads as an empty string and gives length 0, so the body stays empty and
    // any bytes after the head remain in pending_.
    const std::size_t length = std::strtoull(reply.header("content-length").c_str(), nullptr, 10);
    while (pending_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    reply.body = pending_.substr(0, length);
    pending_.erase(0, length);
  }
  return reply;
}

// Discards exactly `count` bytes; anything received beyond them stays in pending_.
bool RawHttpClient::read_some(std::size_t count) {
  while (pending_.size() < count) {
    if (!fill()) return false;
  }
  pending_.erase(0, count);
  return true;
}

bool RawHttpClient::closed() { return pending_.empty() && !fill(); }

// Counts without storing, so a very large answer costs no more memory than the buffer.
std::uint64_t RawHttpClient::count_to_end() {
  std::uint64_t total = pending_.size();
  pending_.clear();
  char buffer[65536];
  ssize_t n;
  while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) total += static_cast<std::uint64_t>(n);
  return total;
}

void RawHttpClient::shrink_receive_buffer() {
  const int size = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void RawHttpClient::reset() {
  // Lingering switched on with a time of zero makes close() drop unsent data and send a reset
  // instead of the normal end of connection.
  linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may since have been reused.
  fd_ = -1;
}

bool RawHttpClient::wait_for_reset() {
  // A peer that has fully closed its socket answers further data with a reset, so this byte
  // provokes one; a send that already fails counts as reset.
  if (!send("X")) return true;
  // No events asked for: only an error or a hang-up ends the wait, not the
  // answer's bytes that wait unread.
  pollfd p{fd_, 0, 0};
  const int n = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  return n > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

std::uint16_t port_of(std::string_view base_url) {
  const auto colon = base_url.rfind(':');
  if (colon == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(std::strtoul(std::string(base_url.substr(colon + 1)).c_str(), nullptr, 10));
}

}  // namespace olv::test
