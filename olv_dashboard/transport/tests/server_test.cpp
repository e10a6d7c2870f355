// The server end to end over HTTP/2: a probe service with one unary method
// (EchoObj in, StandardReply out) checked frame by frame with a raw client.
#include "olv_dashboard/transport/server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "olv_dashboard/proto/messages.h"
#include "olv_dashboard/transport/testing/h2_client.h"
#include "olv_dashboard/transport/unary_call.h"
#include "platform/runtime/timer.h"

namespace olv_dashboard::transport {
namespace {

using namespace std::chrono_literals;
using testing::frame;
using testing::H2Client;
using testing::prefix;
using testing::RawResponse;

constexpr std::string_view kPath = "/test.Probe/Echo";

struct Probe {
  // Counted once the request is in `seen`: a test that has waited for the
  // count can read `seen` without a race.
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<Request<EchoObj>> seen;
  // Answers a call; echoes by default.
  std::function<CallResult<StandardReply>(const Request<EchoObj>&)> answer;
};

struct ProbeAdapter {
  using RequestMessage = EchoObj;
  using ReplyMessage = StandardReply;
  std::shared_ptr<Probe> probe;
  CallResult<StandardReply> call(Request<EchoObj> request) const {
    CallResult<StandardReply> result = probe->answer
                                           ? probe->answer(request)
                                           : transport::reply(StandardReply{request.message.msg, "ok"});
    {
      // What the probe keeps to look at later is not the server's to count.
      request.extensions.request_memory.reset();
      std::lock_guard lock(probe->mutex);
      probe->seen.push_back(std::move(request));
    }
    ++probe->calls;
    return result;
  }
};

class ProbeService final : public Service {
 public:
  ProbeService(std::shared_ptr<Probe> probe, UnaryLimits limits, olv::runtime::ThreadPool& pool)
      : probe_(std::move(probe)), limits_(limits), pool_(pool) {}
  std::string_view name() const override { return "test.Probe"; }
  std::shared_ptr<StreamHandler> call(RequestHead head, std::shared_ptr<Responder> responder) override {
    if (head.path() != kPath) {
      write_unimplemented(*responder);
      return nullptr;
    }
    return start_unary_call(ProbeAdapter{probe_}, limits_, std::move(head), std::move(responder), pool_);
  }

 private:
  std::shared_ptr<Probe> probe_;
  UnaryLimits limits_;
  olv::runtime::ThreadPool& pool_;
};

Bytes encode(const auto& message) {
  Bytes out;
  EXPECT_TRUE(message.encode(out));
  return out;
}

Bytes echo_frame(std::string msg) { return frame(encode(EchoObj{std::move(msg)})); }

class TransportServer : public ::testing::Test {
 protected:
  void start(UnaryLimits limits = {}, const std::function<void(ServerOptions&)>& adjust = {}) {
    auto listener = Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error();
    ServerOptions options;
    if (adjust) adjust(options);
    options.services.push_back(std::make_shared<ProbeService>(probe, limits, *pool));
    auto server = Server::start(std::move(*listener), std::move(options));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }

  std::unique_ptr<H2Client> connect() {
    auto client = H2Client::connect(server_->port());
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  RawResponse call(std::span<const std::uint8_t> body, const HeaderList& headers = testing::grpc_request_headers()) {
    return testing::unary_call(server_->port(), kPath, body, headers);
  }

  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  // A pool of the test's own outlives the server.
  std::unique_ptr<olv::runtime::ThreadPool> own_pool;
  olv::runtime::ThreadPool* pool = &olv::runtime::default_pool();
  std::unique_ptr<Server> server_;
};

// Holds the operations named "wait" until released.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void pass() {
    ++waiting;
    std::unique_lock lock(m);
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

// A trailers-only answer: the headers end the stream and there is no body.
void expect_status_only(const RawResponse& r, const HeaderList& headers) {
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers, headers);
  EXPECT_TRUE(r.data.empty());
  EXPECT_FALSE(r.trailers);
  EXPECT_TRUE(r.ended);
}

HeaderList status_headers(std::string code, std::string message) {
  HeaderList out{{"content-type", "application/grpc"}, {"grpc-status", std::move(code)}};
  if (!message.empty()) out.emplace_back("grpc-message", std::move(message));
  return out;
}

TEST_F(TransportServer, ReplyIsOneMessageThenTrailersWithStatusZero) {
  start();
  RawResponse r = call(echo_frame("hi"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers, (HeaderList{{"content-type", "application/grpc"}}));
  EXPECT_EQ(r.data, frame(encode(StandardReply{"hi", "ok"})));
  EXPECT_EQ(r.trailers, (HeaderList{{"grpc-status", "0"}}));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, EmptyMessageCallsTheOperationWithDefaults) {
  start();
  RawResponse r = call(Bytes(5, 0));
  EXPECT_EQ(r.trailers, (HeaderList{{"grpc-status", "0"}}));
  ASSERT_EQ(probe->seen.size(), 1u);
  EXPECT_EQ(probe->seen[0].message, EchoObj{});
}

TEST_F(TransportServer, BodiesWithoutAWholeMessageFailBeforeTheOperation) {
  start();
  Bytes partial = prefix(4);
  partial.push_back('a');
  const struct {
    Bytes body;
    std::string message;
  } cases[] = {
      {{}, "Missing%20request%20message."},
      {{0, 0, 0}, "Unexpected%20EOF%20decoding%20stream."},
      {partial, "Unexpected%20EOF%20decoding%20stream."},
      // A complete prefix whose bytes never come: the body simply ended.
      {prefix(4), "Missing%20request%20message."},
      {frame(Bytes{'x'}, 1),
       "protocol%20error:%20received%20message%20with%20compressed-flag%20but%20no%20grpc-encoding%20was%20"
       "specified"},
      {frame(Bytes{'x'}, 2),
       "protocol%20error:%20received%20message%20with%20invalid%20compression%20flag:%202%20(valid%20flags%20are%"
       "200%20and%201),%20while%20sending%20request"},
      // A string that is not UTF-8.
      {frame(Bytes{0x0a, 0x01, 0xff}),
       "failed%20to%20decode%20Protobuf%20message:%20EchoObj.msg:%20invalid%20string%20value:%20data%20is%20not%"
       "20UTF-8%20encoded"},
  };
  for (const auto& c : cases) {
    expect_status_only(call(c.body), status_headers("13", c.message));
  }
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(TransportServer, CompressedRequestsAreRefusedWithoutReadingTheBody) {
  start();
  HeaderList gzip = testing::grpc_request_headers();
  gzip.emplace_back("grpc-encoding", "gzip");
  expect_status_only(call(echo_frame("x"), gzip),
                     {{"content-type", "application/grpc"},
                      {"grpc-accept-encoding", "identity"},
                      {"grpc-status", "12"},
                      {"grpc-message", "Content%20is%20compressed%20with%20%60gzip%60%20which%20isn't%20supported"}});
  EXPECT_EQ(probe->calls, 0);

  HeaderList identity = testing::grpc_request_headers();
  identity.emplace_back("grpc-encoding", "identity");
  identity.emplace_back("grpc-accept-encoding", "gzip, deflate");
  RawResponse plain = call(echo_frame("x"), identity);
  EXPECT_EQ(plain.headers, (HeaderList{{"content-type", "application/grpc"}}));
  EXPECT_EQ(plain.trailers, (HeaderList{{"grpc-status", "0"}}));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, OversizedPrefixIsAnsweredBeforeThePayloadArrives) {
  start(UnaryLimits{67108864, 67108864});
  auto client = connect();
  const auto id = client->start(kPath);
  client->send(id, prefix(67108865));
  const RawResponse& r = client->wait(id);
  EXPECT_EQ(r.headers, status_headers("11",
                                      "Error,%20decoded%20message%20length%20too%20large:%20found%2067108865%20bytes,%"
                                      "20the%20limit%20is:%2067108864%20bytes"));
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(TransportServer, UnsetDecodingLimitIsFourMebibytes) {
  start();
  // A message of exactly 4194304 bytes: key, 4-byte length, payload.
  const std::string big(4194304 - 5, 'a');
  Bytes at_limit = echo_frame(big);
  ASSERT_EQ(at_limit.size(), 5u + 4194304u);
  RawResponse ok = call(at_limit);
  EXPECT_EQ(ok.trailers, (HeaderList{{"grpc-status", "0"}}));

  expect_status_only(call(prefix(4194305)),
                     status_headers("11",
                                    "Error,%20decoded%20message%20length%20too%20large:%20found%204194305%20bytes,%"
                                    "20the%20limit%20is:%204194304%20bytes"));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, FurtherMessagesAreDecodedAndDropped) {
  start();
  Bytes two = echo_frame("first");
  Bytes second = echo_frame("second");
  two.insert(two.end(), second.begin(), second.end());
  RawResponse r = call(two);
  EXPECT_EQ(r.data, frame(encode(StandardReply{"first", "ok"})));

  Bytes bad = echo_frame("first");
  const Bytes broken = frame(Bytes{0x0a, 0x05, 'a'});
  bad.insert(bad.end(), broken.begin(), broken.end());
  expect_status_only(call(bad), status_headers("13",
                                               "failed%20to%20decode%20Protobuf%20message:%20EchoObj.msg:%20buffer%"
                                               "20underflow"));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, TrailersReplaceHeadersOfTheSameName) {
  start();
  auto client = connect();
  HeaderList headers = testing::grpc_request_headers();
  headers.emplace_back("x-token", "from-headers");
  headers.emplace_back("x-kept", "yes");
  const auto id = client->start(kPath, headers);
  client->send(id, echo_frame("t"));
  client->send_trailers(id, {{"x-token", "from-trailers"}});
  EXPECT_EQ(client->wait(id).trailers, (HeaderList{{"grpc-status", "0"}}));
  ASSERT_EQ(probe->seen.size(), 1u);
  const Metadata& m = probe->seen[0].metadata;
  EXPECT_EQ(m.get_all("x-token"), (std::vector<std::string_view>{"from-trailers"}));
  EXPECT_EQ(m.get("x-kept"), "yes");
  EXPECT_EQ(m.get("te"), "trailers");
  EXPECT_FALSE(m.get(":path"));
  EXPECT_EQ(probe->seen[0].extensions.connection.remote_address, "127.0.0.1");
}

// A call whose stream is reset, or whose connection goes, before its
// operation has begun is dropped: whether its message was whole, its request
// had ended and it waited for a worker, or it waited for its turn on the
// connection.
TEST_F(TransportServer, CallsWhoseStreamsGoAwayAreDroppedUnrun) {
  own_pool = std::make_unique<olv::runtime::ThreadPool>(olv::runtime::ThreadPoolOptions{1, 1});
  pool = own_pool.get();
  start();
  Gate gate;
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    if (r.message.msg == "wait") gate.pass();
    return transport::reply(StandardReply{r.message.msg, "ok"});
  };
  // The only worker is held, so every call below waits for it.
  auto holder = connect();
  const auto held = holder->start(kPath);
  holder->send(held, echo_frame("wait"), true);
  // The pump waits for frames; the worker's arrival comes without one.
  for (int i = 0; i < 500 && gate.waiting.load() == 0; ++i) holder->pump(10ms);
  ASSERT_EQ(gate.waiting.load(), 1);

  auto resetting = connect();
  const auto whole = resetting->start(kPath);
  resetting->send(whole, echo_frame("whole, never ended"));
  const auto partial = resetting->start(kPath);
  resetting->send(partial, prefix(10));
  std::vector<std::int32_t> ended;
  for (int i = 0; i < 20; ++i) {
    ended.push_back(resetting->start(kPath));
    resetting->send(ended.back(), echo_frame("ended " + std::to_string(i)), true);
  }
  ASSERT_TRUE(resetting->sync());
  for (auto id : ended) resetting->reset(id, 0x8);  // CANCEL
  resetting->reset(whole, 0x8);
  resetting->reset(partial, 0x8);
  ASSERT_TRUE(resetting->sync());

  auto leaving = connect();
  for (int i = 0; i < 20; ++i) {
    const auto id = leaving->start(kPath);
    leaving->send(id, echo_frame("left " + std::to_string(i)), true);
  }
  ASSERT_TRUE(leaving->sync());
  ASSERT_TRUE(leaving->hang_up());

  // Once the server has seen the resets and the hang-up, the worker is let
  // go: only the held call and the one sent afterwards run.
  gate.release();
  EXPECT_EQ(holder->wait(held, 10s).trailers, (HeaderList{{"grpc-status", "0"}}));
  const auto after = resetting->start(kPath);
  resetting->send(after, echo_frame("after"), true);
  EXPECT_EQ(resetting->wait(after, 10s).trailers, (HeaderList{{"grpc-status", "0"}}));
  std::lock_guard lock(probe->mutex);
  ASSERT_EQ(probe->seen.size(), 2u);
  EXPECT_EQ(probe->seen[0].message.msg, "wait");
  EXPECT_EQ(probe->seen[1].message.msg, "after");
}

TEST_F(TransportServer, OperationStatusTravelsInTheHeaders) {
  start();
  probe->answer = [](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    if (r.message.msg == "empty") return std::unexpected(Status{StatusCode::NotFound, "", {}, {}});
    return std::unexpected(Status{StatusCode::NotFound,
                                  "a b",
                                  {},
                                  {{"x-why", "gone"}, {"grpc-status", "0"}, {"content-type", "text/plain"}}});
  };
  expect_status_only(call(echo_frame("x")),
                     {{"content-type", "application/grpc"},
                      {"x-why", "gone"},
                      {"grpc-status", "5"},
                      {"grpc-message", "a%20b"}});
  expect_status_only(call(echo_frame("empty")), status_headers("5", ""));
}

TEST_F(TransportServer, ReplyMetadataGoesBeforeTheContentType) {
  start();
  probe->answer = [](const Request<EchoObj>&) -> CallResult<StandardReply> {
    return Response<StandardReply>{StandardReply{"r", "s"},
                                   Metadata({{"x-a", "1"}, {"content-type", "text/plain"}, {"grpc-status", "9"}}),
                                   {}};
  };
  RawResponse r = call(echo_frame("x"));
  EXPECT_EQ(r.headers, (HeaderList{{"x-a", "1"}, {"content-type", "application/grpc"}}));
  EXPECT_EQ(r.trailers, (HeaderList{{"grpc-status", "0"}}));
}

TEST_F(TransportServer, ReplyOverTheEncodingLimitEndsWithStatusElevenInTheTrailers) {
  start(UnaryLimits{std::nullopt, 10});
  RawResponse r = call(echo_frame("longer than ten bytes"));
  EXPECT_EQ(r.headers, (HeaderList{{"content-type", "application/grpc"}}));
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.trailers, (HeaderList{{"grpc-status", "11"},
                                    {"grpc-message",
                                     "Error,%20encoded%20message%20length%20too%20large:%20found%2027%20bytes,%20the%"
                                     "20limit%20is:%2010%20bytes"}}));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, UnknownServiceOrMethodIsUnimplemented) {
  start();
  for (std::string_view path : {"/other.Service/Echo", "/test.Probe/echo", "/", "/test.Probe"}) {
    RawResponse r = testing::unary_call(server_->port(), path, echo_frame("x"));
    expect_status_only(r, {{"grpc-status", "12"}, {"content-type", "application/grpc"}});
  }
  EXPECT_EQ(probe->calls, 0);
}

TEST_F(TransportServer, TimeoutAbandonsTheCallAndAnswersCancelled) {
  start();
  std::atomic<bool> saw_abandon{false};
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    // Waits until the call is abandoned (or gives up after a while).
    saw_abandon = olv::runtime::sleep_for(10s, r.extensions.abandoned);
    return transport::reply(StandardReply{});
  };
  HeaderList headers = testing::grpc_request_headers();
  headers.emplace_back("grpc-timeout", "200m");
  const auto began = std::chrono::steady_clock::now();
  RawResponse r = call(echo_frame("slow"), headers);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  expect_status_only(r, status_headers("1", "Timeout%20expired"));
  for (int i = 0; i < 100 && !saw_abandon; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(saw_abandon);

  // A value that does not parse sets no bound.
  probe->answer = nullptr;
  headers.back().second = "soon";
  EXPECT_EQ(call(echo_frame("x"), headers).trailers, (HeaderList{{"grpc-status", "0"}}));
}

TEST_F(TransportServer, ThousandConcurrentCallsOnTenConnectionsAllComplete) {
  start();
  constexpr int kConnections = 10, kPerConnection = 100;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; ++c) {
    threads.emplace_back([&, c] {
      auto client = H2Client::connect(server_->port());
      ASSERT_TRUE(client);
      std::vector<std::pair<std::int32_t, std::string>> ids;
      for (int i = 0; i < kPerConnection; ++i) {
        std::string msg = std::to_string(c) + "/" + std::to_string(i);
        const auto id = (*client)->start(kPath);
        (*client)->send(id, echo_frame(msg), true);
        ids.emplace_back(id, std::move(msg));
      }
      for (const auto& [id, msg] : ids) {
        const RawResponse& r = (*client)->wait(id, 30s);
        if (r.data == frame(encode(StandardReply{msg, "ok"})) && r.trailers == HeaderList{{"grpc-status", "0"}}) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kConnections * kPerConnection);
}

TEST_F(TransportServer, StalledClientDoesNotDelayOthers) {
  start();
  // One stream stops halfway through its message and never goes on.
  auto stalled = connect();
  const auto stuck = stalled->start(kPath);
  Bytes half = echo_frame(std::string(1000, 'x'));
  half.resize(500);
  stalled->send(stuck, half);
  stalled->pump(100ms);

  // Calls on the same connection and on others go through meanwhile.
  const auto same = stalled->start(kPath);
  stalled->send(same, echo_frame("same connection"), true);
  EXPECT_EQ(stalled->wait(same, 5s).trailers, (HeaderList{{"grpc-status", "0"}}));
  for (int i = 0; i < 5; ++i) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(call(echo_frame("other")).trailers, (HeaderList{{"grpc-status", "0"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  }
  EXPECT_FALSE(stalled->response(stuck).complete());
  EXPECT_EQ(probe->calls, 6);
}

TEST_F(TransportServer, SlowOperationDoesNotHoldUpTheConnection) {
  start();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    if (r.message.msg == "slow") {
      std::unique_lock lock(m);
      cv.wait_for(lock, 10s, [&] { return release; });
    }
    return transport::reply(StandardReply{r.message.msg, "ok"});
  };
  auto client = connect();
  const auto slow = client->start(kPath);
  client->send(slow, echo_frame("slow"), true);
  const auto fast = client->start(kPath);
  client->send(fast, echo_frame("fast"), true);
  EXPECT_EQ(client->wait(fast, 5s).data, frame(encode(StandardReply{"fast", "ok"})));
  EXPECT_FALSE(client->response(slow).complete());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(client->wait(slow, 5s).data, frame(encode(StandardReply{"slow", "ok"})));
}

TEST_F(TransportServer, StopLetsOpenCallsFinishAndRefusesNewConnections) {
  start();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    std::unique_lock lock(m);
    cv.wait_for(lock, 10s, [&] { return release; });
    return transport::reply(StandardReply{r.message.msg, "ok"});
  };
  auto client = connect();
  const auto id = client->start(kPath);
  client->send(id, echo_frame("in flight"), true);
  client->pump(200ms);
  const auto port = server_->port();
  std::thread stopper([&] { server_->stop(5s); });
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(client->wait(id, 5s).data, frame(encode(StandardReply{"in flight", "ok"})));
  stopper.join();
  EXPECT_FALSE(H2Client::connect(port).has_value());
}

// A plain socket that sends `bytes` and nothing more; true once the server
// has closed it, within `timeout`.
bool closed_after_sending(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      closed = n <= 0;
    }
  }
  ::close(fd);
  return closed;
}

TEST_F(TransportServer, SilentPeersAndStalledStreamsAreCutOff) {
  start({}, [](ServerOptions& o) {
    o.handshake_timeout = 300ms;
    o.stall_timeout = 400ms;
  });
  EXPECT_TRUE(closed_after_sending(server_->port(), "PRI *", 10s));

  auto client = connect();
  const auto headers_only = client->start(kPath);
  const auto half_message = client->start(kPath);
  Bytes half = echo_frame(std::string(1000, 'x'));
  half.resize(500);
  client->send(half_message, half);
  EXPECT_EQ(client->wait(headers_only, 10s).reset, 8u);  // CANCEL
  EXPECT_EQ(client->wait(half_message, 10s).reset, 8u);
  // The connection itself still serves.
  const auto next = client->start(kPath);
  client->send(next, echo_frame("after"), true);
  EXPECT_EQ(client->wait(next, 5s).trailers, (HeaderList{{"grpc-status", "0"}}));
  EXPECT_EQ(probe->calls, 1);
}

TEST_F(TransportServer, AtTheConnectionCapTheOldestIdleConnectionMakesRoom) {
  start({}, [](ServerOptions& o) { o.max_connections = 2; });
  auto ok = [](const RawResponse& r) { return r.trailers == HeaderList{{"grpc-status", "0"}}; };
  auto busy = connect();
  const auto open = busy->start(kPath);
  Bytes message = echo_frame("kept");
  busy->send(open, std::span(message).first(3));
  // Once a later call on it is answered, the server has seen the open stream.
  const auto probe_call = busy->start(kPath);
  busy->send(probe_call, echo_frame("probe"), true);
  ASSERT_TRUE(ok(busy->wait(probe_call, 5s)));
  auto idle = connect();
  const auto first = idle->start(kPath);
  idle->send(first, echo_frame("first"), true);
  ASSERT_TRUE(ok(idle->wait(first, 5s)));

  // At the cap: the idle connection goes, the busy one stays.
  for (int round = 0; round < 2; ++round) {
    auto newcomer = connect();
    const auto id = newcomer->start(kPath);
    newcomer->send(id, echo_frame("newcomer"), true);
    EXPECT_TRUE(ok(newcomer->wait(id, 5s)));
    idle->pump(5s, [&] { return idle->closed(); });
    EXPECT_TRUE(idle->closed());
    idle = std::move(newcomer);
  }
  busy->send(open, std::span(message).subspan(3), true);
  EXPECT_EQ(busy->wait(open, 5s).data, frame(encode(StandardReply{"kept", "ok"})));
}

TEST_F(TransportServer, CallsBeyondTheRequestBudgetStillCompleteInTurn) {
  // The streams held back fill more than the connection's window: the one
  // allowed to go on must not wait behind them.
  start({}, [](ServerOptions& o) {
    o.session.request_budget = 256 << 10;
    o.session.stream_window = 64 << 10;
    o.session.connection_window = 128 << 10;
  });
  auto client = connect();
  std::vector<std::pair<std::int32_t, std::string>> calls;
  for (char c : std::string("abcdef")) {
    std::string msg(1 << 20, c);
    const auto id = client->start(kPath);
    client->send(id, echo_frame(msg), true);
    calls.emplace_back(id, std::move(msg));
  }
  for (const auto& [id, msg] : calls) {
    EXPECT_TRUE(client->wait(id, 20s).data == frame(encode(StandardReply{msg, "ok"}))) << msg.front();
  }
}

// A request held back by the budget waits for its turn; it is not taken
// for a stalled one.
TEST_F(TransportServer, RequestsWaitingForTheBudgetAreNotCutOffAsStalled) {
  start({}, [](ServerOptions& o) {
    o.stall_timeout = 300ms;
    o.session.request_budget = 64 << 10;
    o.session.stream_window = 64 << 10;
  });
  auto client = connect();
  const auto stalled = client->start(kPath);
  Bytes part = echo_frame(std::string(1 << 20, 'a'));
  part.resize(512 << 10);
  client->send(stalled, part);
  const auto waiting = client->start(kPath);
  const std::string msg(256 << 10, 'b');
  client->send(waiting, echo_frame(msg), true);
  EXPECT_EQ(client->wait(stalled, 10s).reset, 8u);  // CANCEL
  EXPECT_TRUE(client->wait(waiting, 10s).data == frame(encode(StandardReply{msg, "ok"})));
}

// While a reply waits for a peer that does not read, the next call on that
// connection is not started; it runs once the reply moves.
TEST_F(TransportServer, NoNewCallStartsWhileRepliesAreNotTaken) {
  start({}, [](ServerOptions& o) { o.session.reply_budget = 16 << 10; });
  // Larger than the client's stream window (16 MiB), so part of it stays
  // with the server however much the sockets take.
  const std::string big(40 << 20, 'r');
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    return transport::reply(StandardReply{r.message.msg == "big" ? big : r.message.msg, "ok"});
  };
  auto client = connect();
  const auto first = client->start(kPath);
  client->send(first, echo_frame("big"), true);
  // The reply has begun: the rest of it waits for the client's window.
  client->wait_headers(first, 10s);
  const auto second = client->start(kPath);
  client->send(second, echo_frame("second"), true);
  std::this_thread::sleep_for(300ms);  // the client reads nothing meanwhile
  EXPECT_EQ(probe->calls, 1);
  EXPECT_TRUE(client->wait(first, 20s).data == frame(encode(StandardReply{big, "ok"})));
  EXPECT_EQ(client->wait(second, 10s).data, frame(encode(StandardReply{"second", "ok"})));
  EXPECT_EQ(probe->calls, 2);
}


constexpr const char* kBudgetSpent = "the%20server%20holds%20as%20much%20unfinished%20work%20as%20it%20can;%20try%20again%20later";

// The server-wide budget counts what a request holds until its call is
// done: past it a new stream is refused with status 8, while the stream
// allowed to read on finishes; once its call is done calls are served again.
TEST_F(TransportServer, PastTheMemoryBudgetNewStreamsAreRefusedUntilItDrains) {
  start({}, [](ServerOptions& o) { o.memory_budget = 1 << 20; });
  auto client = connect();
  const std::string big(1200 << 10, 'b');
  const Bytes message = echo_frame(big);
  const auto holder = client->start(kPath);
  client->send(holder, std::span(message).first(message.size() - 10));
  client->pump(10s, [&] { return client->unsent(holder) == 0; });
  ASSERT_EQ(client->unsent(holder), 0u);
  // Behind those bytes on the connection, a new stream finds the budget spent.
  const auto refused = client->start(kPath);
  client->send(refused, echo_frame("refused"), true);
  expect_status_only(client->wait(refused, 10s), status_headers("8", kBudgetSpent));
  client->send(holder, std::span(message).last(10), true);
  EXPECT_TRUE(client->wait(holder, 10s).data == frame(encode(StandardReply{big, "ok"})));
  const auto again = client->start(kPath);
  client->send(again, echo_frame("again"), true);
  EXPECT_EQ(client->wait(again, 10s).data, frame(encode(StandardReply{"again", "ok"})));
  EXPECT_EQ(probe->calls, 2);
}

// Replies a peer does not take are made a few at a time, and once replies
// of their kind have been large, one at a time: the calls behind them start
// once the replies move. What such a peer was sent is given back when its
// connection ends.
TEST_F(TransportServer, RepliesAPeerDoesNotTakeAreMadeAFewAtATime) {
  std::atomic<int> drained{0};
  start({}, [&](ServerOptions& o) {
    o.session.reply_budget = 64 << 10;
    o.memory_budget = 16 << 20;
    o.memory_drained = [&] { ++drained; };
  });
  const std::string reply(3 << 20, 'r');
  probe->answer = [&](const Request<EchoObj>& r) -> CallResult<StandardReply> {
    return transport::reply(StandardReply{reply, r.message.msg});
  };
  // Sends `n` calls on a client that takes nothing; answers how many ran.
  auto made_for_silent = [&](H2Client& client, int n, std::vector<std::int32_t>& ids) {
    const int before = probe->calls.load();
    for (int i = 0; i < n; ++i) {
      ids.push_back(client.start(kPath));
      client.send(ids.back(), echo_frame(std::to_string(i)), true);
    }
    for (int i = 0; i < 1000 && probe->calls.load() == before; ++i) client.pump(10ms);
    EXPECT_TRUE(client.sync());
    std::this_thread::sleep_for(300ms);  // the client takes nothing meanwhile
    EXPECT_TRUE(client.sync());
    return probe->calls.load() - before;
  };
  auto silent = H2Client::connect(server_->port(), "127.0.0.1", false);
  ASSERT_TRUE(silent);
  std::vector<std::int32_t> ids;
  const int made = made_for_silent(**silent, 10, ids);
  EXPECT_GE(made, 1);
  EXPECT_LE(made, 4);
  (*silent)->read_replies();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE((*silent)->wait(ids[i], 20s).data == frame(encode(StandardReply{reply, std::to_string(i)}))) << i;
  }

  // Replies of this kind are known to be large now: one at a time.
  drained = 0;
  auto leaving = H2Client::connect(server_->port(), "127.0.0.1", false);
  ASSERT_TRUE(leaving);
  ids.clear();
  EXPECT_EQ(made_for_silent(**leaving, 4, ids), 1);
  // Its reply is queued once its head has come.
  ASSERT_TRUE((*leaving)->wait_headers(ids[0], 10s).status);
  ASSERT_TRUE((*leaving)->hang_up());
  EXPECT_GE(drained.load(), 1);
}

}  // namespace
}  // namespace olv_dashboard::transport
