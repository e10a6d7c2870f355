#include "platform/http_server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/testing/log_capture.h"
#include "tools/testing/raw_http_client.h"
#include "tools/testing/temp_dir.h"

namespace olv::http_server {
namespace {

namespace fs = std::filesystem;
using test::RawHttpClient;

constexpr std::string_view kStatic = "static bytes";

// Files the handler streams: a small one with a known pattern and a large one
// that no socket buffer holds.
struct Files {
  test::TempDir dir = *test::TempDir::create(OLV_TEST_TMP, "http-server");
  fs::path small = dir / "small.bin";
  fs::path large = dir / "large.bin";
  std::string small_bytes;
  std::uint64_t large_size = 64ull * 1024 * 1024;

  Files() {
    small_bytes.resize(300 * 1024);
    for (std::size_t i = 0; i < small_bytes.size(); ++i) small_bytes[i] = static_cast<char>(i * 31 + i / 977);
    std::ofstream(small, std::ios::binary) << small_bytes;
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, large_size);
  }
};

FileBody open_file(const fs::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const auto size = fs::file_size(path);
  return {std::move(fd), size};
}

// Answers by path; "/echo" reports what the handler was given.
Handler routes(const Files& files) {
  return [&files](const Request& r) -> Response {
    const std::string_view path = r.target.substr(0, r.target.find('?'));
    if (path == "/text") return {200, {{"Content-Type", "text/plain"}, {"X-Order", "1"}}, std::string("hello")};
    if (path == "/static") return {200, {}, kStatic};
    if (path == "/small") return {200, {}, open_file(files.small)};
    if (path == "/large") return {200, {}, open_file(files.large)};
    // A HEAD answer needs the length only.
    if (path == "/length-only") return {200, {}, FileBody{os::UniqueFd(), 42}};
    if (path == "/throw") throw std::runtime_error("boom");
    if (path == "/echo") {
      return {200, {}, std::string(r.method) + "|" + std::string(r.target) + "|" + std::string(r.host)};
    }
    return {404, {{"Content-Type", "text/plain"}}, std::string("not found")};
  };
}

std::uint16_t start(const Files& files, Options options = {}) {
  auto port = serve_loopback(routes(files), std::move(options));
  EXPECT_TRUE(port) << (port ? "" : port.error().reason);
  return port ? *port : 0;
}

TEST(LoopbackServer, AnswersInOrderOnOneKeptConnection) {
  Files files;
  RawHttpClient client(start(files));
  ASSERT_TRUE(client.connected());

  // Pipelined, with a request body that is read and dropped.
  ASSERT_TRUE(client.send(
      "GET /text HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /echo?q=%20 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nContent-Length: 3\r\n\r\nabc"
      "head /echo HTTP/1.1\r\n\r\n"));
  auto reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Order: 1\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(reply->body, "hello");
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST|/echo?q=%20|127.0.0.1:9");
  reply = client.receive();
  ASSERT_TRUE(reply);
  // Only the exact method HEAD goes without a body.
  EXPECT_EQ(reply->body, "head|/echo|");

  struct Case {
    std::string request;
    std::string head;  // the whole head expected
    std::string body;
    bool head_only = false;
  };
  const std::vector<Case> cases = {
      {"GET /static HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", std::string(kStatic)},
      {"GET /small HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 307200\r\n\r\n", files.small_bytes},
      {"HEAD /small HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 307200\r\n\r\n", "", true},
      {"HEAD /length-only HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", "", true},
      {"HEAD /missing HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n", "", true},
      {"GET /static HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\n", std::string(kStatic)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.request));
    reply = client.receive(c.head_only);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->head, c.head) << c.request;
    EXPECT_TRUE(reply->body == c.body) << c.request;
  }

  ASSERT_TRUE(client.send("GET /static HTTP/1.1\r\nConnection: close\r\n\r\n"));
  reply = client.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.closed());

  RawHttpClient old(start(files));
  ASSERT_TRUE(old.send("GET /static HTTP/1.0\r\n\r\n"));
  reply = old.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head, "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n");
  EXPECT_TRUE(old.closed());
}

// Clients that stop reading a large answer, one that sent half a request and
// one that sent nothing: another client is still answered at once, and a
// client that drops its connection mid-answer ends that connection only.
TEST(LoopbackServer, StalledClientsHoldUpNobody) {
  Files files;
  const auto port = start(files);
  std::vector<std::unique_ptr<RawHttpClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    auto c = std::make_unique<RawHttpClient>(port);
    c->shrink_receive_buffer();
    ASSERT_TRUE(c->send("GET /large HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c->head());  // its answer has begun
    stalled.push_back(std::move(c));
  }
  RawHttpClient half(port);
  ASSERT_TRUE(half.send("GET /te"));
  RawHttpClient idle(port);
  ASSERT_TRUE(idle.connected());

  RawHttpClient quick(port);
  ASSERT_TRUE(quick.send("GET /text HTTP/1.1\r\n\r\n"));
  auto reply = quick.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");

  // A reset while its answer is still going out.
  ASSERT_TRUE(stalled[0]->read_some(1024));
  stalled[0]->reset();
  ASSERT_TRUE(quick.send("GET /small HTTP/1.1\r\n\r\n"));
  reply = quick.receive();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == files.small_bytes);
}

// Clients that close in the middle of a large answer, as a program whose
// SIGPIPE was never set aside: the server's next write to each fails with
// EPIPE, which ends that connection only, and the next client is answered.
TEST(LoopbackServer, APeerClosingMidAnswerEndsOnlyItsConnection) {
  Files files;
  ::signal(SIGPIPE, SIG_DFL);
  const auto port = start(files);
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string_view request = "GET /large HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char head[1024];
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0);  // the answer has begun
    // The end of our side first, then a close with bytes unread, which
    // resets the connection the server is still writing to.
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  RawHttpClient quick(port);
  ASSERT_TRUE(quick.send("GET /text HTTP/1.1\r\n\r\n"));
  auto reply = quick.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
  ASSERT_TRUE(quick.send("GET /small HTTP/1.1\r\n\r\n"));
  reply = quick.receive();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == files.small_bytes);
}

// A client gets the time-out to send its request and to take each part of an
// answer; past it its connection is closed.
TEST(LoopbackServer, ClientsPastTheTimeOutLoseTheirConnection) {
  Files files;
  Options options;
  options.io_timeout = std::chrono::milliseconds(200);
  const auto port = start(files, options);
  RawHttpClient idle(port);
  RawHttpClient half(port);
  ASSERT_TRUE(half.send("GET /te"));
  RawHttpClient stalled(port);
  stalled.shrink_receive_buffer();
  ASSERT_TRUE(stalled.send("GET /large HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(stalled.head());

  EXPECT_TRUE(idle.closed());
  EXPECT_TRUE(half.closed());
  EXPECT_TRUE(stalled.wait_for_reset());
}

// Past the bound the connection idle longest goes first; one in the middle
// of a request stays.
TEST(LoopbackServer, ConnectionsAreBoundedLongestIdleFirst) {
  Files files;
  Options options;
  options.max_connections = 4;
  const auto port = start(files, options);
  const std::string request = "GET /text HTTP/1.1\r\n\r\n";
  auto answered = [&](RawHttpClient& c) {
    if (!c.send(request)) return false;
    auto reply = c.receive();
    return reply && reply->body == "hello";
  };
  // Idle in this order: each was answered before the next came.
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(port));
    ASSERT_TRUE(answered(*clients.back())) << i;
  }
  // The oldest takes a large answer slowly: busy, not idle.
  clients[0]->shrink_receive_buffer();
  ASSERT_TRUE(clients[0]->send("GET /large HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(clients[0]->head());
  RawHttpClient fifth(port);
  ASSERT_TRUE(answered(fifth));
  EXPECT_TRUE(clients[1]->closed());
  RawHttpClient sixth(port);
  ASSERT_TRUE(answered(sixth));
  EXPECT_TRUE(clients[2]->closed());
  EXPECT_TRUE(clients[0]->read_some(4096));
  EXPECT_TRUE(answered(*clients[3]));
}

TEST(LoopbackServer, AHeadOverEightKibIsAnswered431) {
  Files files;
  const auto port = start(files);
  const auto head_with = [](std::size_t field) {
    return "GET /text HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(field, 'a') + "\r\n\r\n";
  };
  RawHttpClient fits(port);
  ASSERT_TRUE(fits.send(head_with(7 * 1024)));
  auto reply = fits.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200u);

  RawHttpClient over(port);
  ASSERT_TRUE(over.send(head_with(9 * 1024)));
  reply = over.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->head,
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 31\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply->body, "request header fields too large");
  EXPECT_TRUE(over.closed());
}

TEST(LoopbackServer, AThrowingHandlerIsLoggedAndTheServerGoesOn) {
  Files files;
  test::LogCapture log({"loopback-test"});
  Options options;
  options.log_target = "loopback-test";
  const auto port = start(files, options);
  RawHttpClient failing(port);
  ASSERT_TRUE(failing.send("GET /throw?x HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(failing.closed());
  EXPECT_EQ(log.count("request handler failed for GET /throw?x: boom"), 1u);

  RawHttpClient next(port);
  ASSERT_TRUE(next.send("GET /text HTTP/1.1\r\n\r\n"));
  auto reply = next.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
}

}  // namespace
}  // namespace olv::http_server
