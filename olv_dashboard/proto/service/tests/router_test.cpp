// The dashboard router and its server object: path selection, the
// unimplemented answer, limits and the shared implementation.
#include "olv_dashboard/proto/service/dashboard_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "olv_dashboard/proto/service/tests/counting_dashboard.h"
#include "olv_dashboard/proto/service/unimplemented_dashboard.h"
#include "olv_dashboard/transport/server.h"
#include "olv_dashboard/transport/testing/h2_client.h"

namespace olv_dashboard {
namespace {

using namespace std::chrono_literals;
using testing::CountingDashboard;
using transport::HeaderList;
using transport::testing::frame;
using transport::testing::H2Client;
using transport::testing::prefix;
using transport::testing::RawResponse;

// It ends in a slash, so on its own it also serves as a path with an empty operation name.
const std::string kPrefix = "/olv_dashboard.Dashboard/";

// A failed encoding is recorded as a test failure, and whatever was written so far is returned.
Bytes encode(const auto& message) {
  Bytes out;
  EXPECT_TRUE(message.encode(out));
  return out;
}

// Collects what a call writes, for tests that drive the router directly.
class CapturingResponder final : public transport::Responder {
 public:
  // The lock and the notification allow the answer to come from another thread than the one
  // waiting in wait_end().
  void write(transport::ResponseChunk chunk) override {
    std::lock_guard lock(mutex_);
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
  }
  // Returns a copy of the chunks, also when the time runs out before the last one, so callers
  // check the count. With 0ms the condition is tested without waiting, which demands that the
  // answer is already complete.
  std::vector<transport::ResponseChunk> wait_end(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !chunks_.empty() && chunks_.back().end; });
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<transport::ResponseChunk> chunks_;
};

transport::RequestHead head_for(std::string uri, std::string method = "POST") {
  transport::RequestHead head;
  head.method = std::move(method);
  head.uri = std::move(uri);
  return head;
}

TEST(DashboardRouter, EveryOperationPathSelectsItsOwnOperation) {
  // An unmatched path gives an empty optional, which equals no index and so fails too.
  for (const auto& op : kOperations) EXPECT_EQ(route(op.path), op.index) << op.path;
  // The loop only compares the table with itself. These fixed numbers catch a reordering, which
  // would also upset the tests that count calls by index, such as calls[52] for Echo.
  EXPECT_EQ(route("/olv_dashboard.Dashboard/RegisterUser"), 0u);
  EXPECT_EQ(route("/olv_dashboard.Dashboard/Echo"), 52u);
  EXPECT_EQ(route("/olv_dashboard.Dashboard/GetInfo"), 53u);
}

TEST(DashboardRouter, NoOtherFormOfAPathMatches) {
  // Matching is exact: no case folding, percent-decoding or merging of slashes. The last entry
  // shows that route() wants a bare path; a query is accepted only through the server object, as
  // MethodAndHeadersTakeNoPartInTheSelection checks.
  for (std::string_view path :
       {"/olv_dashboard.Dashboard/echo", "/olv_dashboard.Dashboard/Echo/", "/olv_dashboard.Dashboard/%45cho",
        "/olv_dashboard.Dashboard//Echo", "/olv_dashboard.Dashboard/", "/", "", "/olv_dashboard.Dashboard/Echoo",
        "/olv_dashboard.dashboard/Echo", "/other.Dashboard/Echo", "olv_dashboard.Dashboard/Echo",
        "/olv_dashboard.Dashboard/CreateWorkspaceFileDownloadLinkX", "/olv_dashboard.Dashboard/Echo?x=1"}) {
    EXPECT_FALSE(route(path)) << path;
  }
}

TEST(DashboardRouter, UnknownPathIsAnsweredAtOnceWithoutTheImplementation) {
  auto implementation = std::make_shared<CountingDashboard>();
  DashboardServer server(implementation);
  for (std::string uri : {"/olv_dashboard.Dashboard/echo", "/", "/olv_dashboard.Dashboard/"}) {
    auto responder = std::make_shared<CapturingResponder>();
    auto handler = server.call(head_for(uri), responder);
    // The answer is complete before any byte of the body.
    auto chunks = responder->wait_end(0ms);
    ASSERT_EQ(chunks.size(), 1u) << uri;
    ASSERT_TRUE(chunks[0].head);
    EXPECT_EQ(chunks[0].head->status, 200u);
    // The lists are compared in order. Here the status comes before the content type, while a
    // status returned by an operation comes after it.
    EXPECT_EQ(chunks[0].head->headers, (HeaderList{{"grpc-status", "12"}, {"content-type", "application/grpc"}}));
    EXPECT_TRUE(chunks[0].data.empty());
    EXPECT_FALSE(chunks[0].trailers);
    EXPECT_TRUE(chunks[0].end);
    // A client may still be sending its body when the answer is out, so the handler must accept
    // data and the end of the stream without reaching the implementation.
    handler->on_data(Bytes(5, 0));
    handler->on_end(std::nullopt);
  }
  EXPECT_EQ(implementation->total(), 0);
  // A count of 2 shows that no finished call kept a reference of its own.
  EXPECT_EQ(implementation.use_count(), 2);  // ours and the server object's
}

TEST(DashboardRouter, MethodAndHeadersTakeNoPartInTheSelection) {
  auto implementation = std::make_shared<CountingDashboard>();
  DashboardServer server(implementation);
  // Three unusual things at once: a query, a GET and a foreign content type. The call still
  // reaches Echo, operation 52.
  auto head = head_for("/olv_dashboard.Dashboard/Echo?x=1", "GET");
  head.headers = {{"content-type", "text/plain"}};
  auto responder = std::make_shared<CapturingResponder>();
  auto handler = server.call(std::move(head), responder);
  handler->on_data(frame(encode(EchoObj{"q"})));
  handler->on_end(std::nullopt);
  auto chunks = responder->wait_end();
  // Head, message and trailers of a short reply arrive together in one chunk.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].trailers, (HeaderList{{"grpc-status", "0"}}));
  EXPECT_EQ(implementation->calls[52], 1);
  EXPECT_EQ(implementation->last_request(52), "EchoObj { msg: \"q\" }");
}

TEST(DashboardRouter, ImplementationOutlivesTheServerObjectWhileACallIsInFlight) {
  auto implementation = std::make_shared<CountingDashboard>();
  std::weak_ptr<CountingDashboard> alive = implementation;
  auto responder = std::make_shared<CapturingResponder>();
  std::shared_ptr<transport::StreamHandler> handler;
  {
    // The test gives away its only strong reference and keeps a weak one, so after the block only
    // the call in flight can keep the implementation alive.
    DashboardServer server(std::move(implementation));
    handler = server.call(head_for("/olv_dashboard.Dashboard/DeleteGroup"), responder);
  }
  EXPECT_FALSE(alive.expired());
  // The request is completed only after the server object is gone.
  handler->on_data(Bytes(5, 0));
  handler->on_end(std::nullopt);
  ASSERT_EQ(responder->wait_end().size(), 1u);
  // 23 is the index of DeleteGroup.
  EXPECT_EQ(alive.lock()->calls[23], 1);
  handler.reset();
  // The last reference may be dropped slightly after the final chunk was written, so the test
  // polls for up to a second (100 times 10 ms) before it decides.
  for (int i = 0; i < 100 && !alive.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(alive.expired());
}

TEST(DashboardRouter, LimitsAreCopiedFromTheServerObject) {
  DashboardServer plain(std::make_shared<CountingDashboard>());
  EXPECT_FALSE(plain.limits().decoding_limit);
  EXPECT_FALSE(plain.limits().encoding_limit);
  // The setters are chained, and the result is a separate server object that carries both limits.
  DashboardServer local =
      plain.with_decoding_limit(kLocalDashboardMessageLimit).with_encoding_limit(kLocalDashboardMessageLimit);
  EXPECT_EQ(local.limits().decoding_limit, 67108864u);
  EXPECT_EQ(local.limits().encoding_limit, 67108864u);
  // The two objects have different limits but point to the same implementation; it is not
  // duplicated.
  EXPECT_EQ(local.implementation(), plain.implementation());
  EXPECT_EQ(local.name(), "olv_dashboard.Dashboard");
}

// The router behind the real server, over HTTP/2.
class DashboardOverHttp2 : public ::testing::Test {
 protected:
  // Must run before call(), which reads the port of server_. Each test passes the server object it
  // needs, so limits and implementation vary per test.
  void start(DashboardServer server) {
    auto listener = transport::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    transport::ServerOptions options;
    options.services.push_back(std::make_shared<DashboardServer>(std::move(server)));
    auto started = transport::Server::start(std::move(*listener), std::move(options));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  RawResponse call(std::string_view path, std::span<const std::uint8_t> body,
                   HeaderList headers = transport::testing::grpc_request_headers()) {
    return transport::testing::unary_call(server_->port(), path, body, headers);
  }

  // Tests hand this to the server and read its counters afterwards. It is declared before server_,
  // so the server is destroyed first.
  std::shared_ptr<CountingDashboard> counting = std::make_shared<CountingDashboard>();
  std::unique_ptr<transport::Server> server_;
};

TEST_F(DashboardOverHttp2, EachOfTheNinetyOnePathsCallsItsOwnMethodOnce) {
  start(DashboardServer(counting));
  // All calls share one connection. Every request is sent before the first reply is awaited, so
  // the streams overlap.
  auto client = H2Client::connect(server_->port());
  ASSERT_TRUE(client);
  std::vector<std::int32_t> ids;
  for (const auto& op : kOperations) {
    const auto id = (*client)->start(op.path);
    (*client)->send(id, Bytes(5, 0), true);
    ids.push_back(id);
  }
  // Replies are looked up by stream id, so the order in which they arrive does not matter.
  for (std::size_t k = 0; k < kOperationCount; ++k) {
    const RawResponse& r = (*client)->wait(ids[k]);
    // Every reply at its defaults encodes to an empty message.
    EXPECT_EQ(r.data, Bytes(5, 0)) << kOperations[k].name;
    EXPECT_EQ(r.trailers, (HeaderList{{"grpc-status", "0"}})) << kOperations[k].name;
  }
  // Checked after all calls: two paths leading to one method would leave a 2 and a 0 here, even
  // though every reply looks the same.
  for (std::size_t k = 0; k < kOperationCount; ++k) EXPECT_EQ(counting->calls[k], 1) << kOperations[k].name;
}

TEST_F(DashboardOverHttp2, UnknownPathsGetStatusTwelveThenTheContentType) {
  start(DashboardServer(counting));
  for (std::string path : {kPrefix + "Echo/", kPrefix + "echo", kPrefix + "%45cho", kPrefix}) {
    // The request itself is valid, so the path is the only reason for the refusal.
    RawResponse r = call(path, frame(encode(EchoObj{"x"})));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.headers, (HeaderList{{"grpc-status", "12"}, {"content-type", "application/grpc"}})) << path;
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(r.trailers);
  }
  EXPECT_EQ(call(kPrefix + "Echo?x=1", frame(encode(EchoObj{"x"}))).trailers, (HeaderList{{"grpc-status", "0"}}));
  // A total of 1 covers the four refused paths as well: only the call with the query reached the
  // implementation.
  EXPECT_EQ(counting->total(), 1);
  EXPECT_EQ(counting->calls[52], 1);
}

TEST_F(DashboardOverHttp2, SharedRequestTypesDecodeTheSameBytesForBothOperations) {
  start(DashboardServer(counting));
  ListWorkspaceFilesObj request;
  request.workspace_id = "ws";
  request.path_prefix = "/docs";
  request.recursive = true;
  const Bytes body = frame(encode(request));
  call(kPrefix + "ListWorkspaceFiles", body);
  call(kPrefix + "CountWorkspaceFiles", body);
  EXPECT_EQ(counting->calls[65], 1);
  EXPECT_EQ(counting->calls[66], 1);
  // The same bytes must give the same text for both operations. The next check rules out that they
  // agree only because nothing was decoded.
  EXPECT_EQ(counting->last_request(65), counting->last_request(66));
  EXPECT_NE(counting->last_request(65), to_text(ListWorkspaceFilesObj{}));
}

TEST_F(DashboardOverHttp2, OperationsWithoutFieldsTakeAnEmptyMessageAndSeeTheMetadata) {
  start(DashboardServer(counting));
  HeaderList headers = transport::testing::grpc_request_headers();
  headers.emplace_back("authorization", "tok");
  // Operations are picked by index, and their paths come from the table.
  for (std::size_t k : {15u, 29u, 32u}) {
    const std::string path(kOperations[k].path);
    EXPECT_EQ(call(path, Bytes(5, 0), headers).trailers, (HeaderList{{"grpc-status", "0"}}));
    EXPECT_EQ(counting->last_metadata(k).get("authorization"), "tok");
    // A body without any bytes is not an empty message, which has a five-byte prefix. The call is
    // refused before the operation runs, so its count stays at 1.
    RawResponse missing = call(path, {}, headers);
    EXPECT_EQ(missing.field("grpc-message"), "Missing%20request%20message.");
    EXPECT_EQ(counting->calls[k], 1);
  }
}

TEST_F(DashboardOverHttp2, OperationStatusReachesTheClientUnchanged) {
  // Set before the server starts, because calls read the hook without a lock. Only operation 23,
  // DeleteGroup, is made to fail.
  counting->hook = [](std::size_t k, const transport::Metadata&) -> std::optional<Status> {
    if (k == 23) return Status{StatusCode::NotFound, "a b", {}, {}};
    return std::nullopt;
  };
  start(DashboardServer(counting));
  RawResponse r = call(kPrefix + "DeleteGroup", Bytes(5, 0));
  // The status travels in the header block, after the content type, and the space in "a b" becomes
  // "%20".
  EXPECT_EQ(r.headers, (HeaderList{{"content-type", "application/grpc"},
                                   {"grpc-status", "5"},
                                   {"grpc-message", "a%20b"}}));
  EXPECT_TRUE(r.data.empty());
  EXPECT_TRUE(r.ended);
}

// A large request is decoded out of the memory it arrived in; the operation
// sees every field, before and after the large one, and a second message in
// the same body is read past and dropped.
TEST_F(DashboardOverHttp2, LargeRequestsArriveWhole) {
  start(DashboardServer(counting).with_decoding_limit(kLocalDashboardMessageLimit));
  UploadChunkObj chunk;
  chunk.upload_id = "up";
  // 3 << 20 is 3145728 bytes.
  chunk.chunk_data.resize(3 << 20);
  // The pattern runs through all 256 byte values before it repeats, as 7 is odd; at i = 37, for
  // example, 259 wraps to 3. Bytes that are lost or moved therefore show up, unless the shift is a
  // multiple of 256.
  for (std::size_t i = 0; i < chunk.chunk_data.size(); ++i) chunk.chunk_data[i] = static_cast<std::uint8_t>(i * 7);
  chunk.chunk_index = 4;
  // 12 MiB, where chunk 4 starts when each chunk is 3 MiB.
  chunk.offset = 12u << 20;
  Bytes body = frame(encode(chunk));
  const Bytes second = frame(encode(UploadChunkObj{"other", {1, 2}, 1, 2}));
  body.insert(body.end(), second.begin(), second.end());
  EXPECT_EQ(call(kPrefix + "UploadChunk", body).trailers, (HeaderList{{"grpc-status", "0"}}));
  const std::size_t k = *route(kPrefix + "UploadChunk");
  EXPECT_EQ(counting->calls[k], 1);
  // The text must be that of the first message; "other" from the second would show here.
  EXPECT_EQ(counting->last_request(k), to_text(chunk));
}

TEST_F(DashboardOverHttp2, ServerObjectWithoutLimitsTakesFourMebibytes) {
  start(DashboardServer(counting));
  // One string field: key, 4-byte length, payload.
  InviteUserObj big;
  // The encoded message is exactly 4194304 bytes: 4194299 characters plus 5 bytes of key and
  // length. The limit applies to this size, without the five-byte prefix that frame() adds.
  big.username = std::string(4194304 - 5, 'w');
  const Bytes at_limit = frame(encode(big));
  ASSERT_EQ(at_limit.size(), 5u + 4194304u);
  EXPECT_EQ(call(kPrefix + "InviteUser", at_limit).trailers, (HeaderList{{"grpc-status", "0"}}));
  // Only the prefix is sent, declaring one byte too many. The refusal must come from the declared
  // length, without any payload.
  RawResponse over = call(kPrefix + "InviteUser", prefix(4194305));
  EXPECT_EQ(over.field("grpc-status"), "11");
  EXPECT_EQ(over.field("grpc-message"),
            "Error,%20decoded%20message%20length%20too%20large:%20found%204194305%20bytes,%20the%20limit%20is:%"
            "204194304%20bytes");
  // Operation 1 ran for the message at the limit and not for the one above it.
  EXPECT_EQ(counting->calls[1], 1);
}

TEST_F(DashboardOverHttp2, LocalDashboardLimitsAreSixtyFourMebibytes) {
  start(DashboardServer(counting).with_decoding_limit(kLocalDashboardMessageLimit).with_encoding_limit(
      kLocalDashboardMessageLimit));
  auto client = H2Client::connect(server_->port());
  ASSERT_TRUE(client);
  // Only a prefix is sent and the stream is left open, so the server has to answer from the
  // declared length alone.
  const auto over = (*client)->start(kPrefix + "Echo");
  (*client)->send(over, prefix(67108865));
  const RawResponse& r = (*client)->wait(over);
  EXPECT_EQ(r.field("grpc-status"), "11");
  EXPECT_EQ(r.field("grpc-message"),
            "Error,%20decoded%20message%20length%20too%20large:%20found%2067108865%20bytes,%20the%20limit%20is:%"
            "2067108864%20bytes");
  // Exactly the limit passes. 64 MiB each way takes its time in a sanitizer
  // build on a busy machine, hence the long wait.
  EchoObj big{std::string(67108864 - 5, 'e')};
  const auto whole = (*client)->start(kPrefix + "Echo");
  (*client)->send(whole, frame(encode(big)), true);
  // The text is 67108859 characters; with 5 bytes of key and length the message has exactly
  // 67108864. Echo's reply here is empty, so the size tested is that of the request.
  EXPECT_EQ((*client)->wait(whole, 120s).trailers, (HeaderList{{"grpc-status", "0"}}));
  // The refused call never reached the operation.
  EXPECT_EQ(counting->calls[52], 1);
}

TEST_F(DashboardOverHttp2, UnimplementedOperationsNameThemselves) {
  start(DashboardServer(std::make_shared<UnimplementedDashboard>()));
  RawResponse r = call(kPrefix + "GetUserInfo", Bytes(5, 0));
  // The code is 12, as for an unknown path, but the content type comes first and a message names
  // the operation. That tells a known operation without an implementation from a path that does
  // not exist.
  EXPECT_EQ(r.headers, (HeaderList{{"content-type", "application/grpc"},
                                   {"grpc-status", "12"},
                                   {"grpc-message", "operation%20GetUserInfo%20is%20not%20implemented"}}));
}

}  // namespace
}  // namespace olv_dashboard
