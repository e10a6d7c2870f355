#pragma once

// A bare HTTP/1.x client on one loopback connection, for tests that need to
// see the bytes a server sends (header order and count, keep-alive, a body cut
// short) or to act as a client no library would: one that sends half a
// request, stops reading, or drops the connection mid-answer.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace olv::test {

struct RawReply {
  unsigned status = 0;
  std::string head;                                   // status line and headers, as sent
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const;
};

class RawHttpClient {
 public:
  // Connects to 127.0.0.1:port. A read that gets nothing within `timeout`
  // fails, so a server that never answers fails the test instead of hanging.
  explicit RawHttpClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~RawHttpClient();
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);

  // Reads one answer, its body by Content-Length; a HEAD answer has no body
  // whatever its length says.
  std::optional<RawReply> receive(bool head = false);
  // The next answer's head as text, once it has fully arrived.
  std::optional<std::string> head();
  // Reads up to `count` body bytes; false when the connection ended first.
  bool read_some(std::size_t count);
  // True when the server closed the connection with nothing more to read.
  bool closed();
  // How many more bytes arrive before the server closes the connection.
  std::uint64_t count_to_end();
  // Makes the kernel shrink this end's receive buffer, so that a server's
  // large answer stalls early when the client does not read.
  void shrink_receive_buffer();
  // Drops the connection with a reset, as a client that crashes does.
  void reset();
  // Sends one stray byte, then waits until the server drops the connection:
  // with that byte unread, the server's close shows here at once as a reset,
  // however much of its answer is still unread. False when the wait ends
  // without it (the constructor's time-out).
  bool wait_for_reset();

 private:
  bool fill();
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string pending_;
};

// The port of a base URL "http://127.0.0.1:<port>".
std::uint16_t port_of(std::string_view base_url);

}  // namespace olv::test
