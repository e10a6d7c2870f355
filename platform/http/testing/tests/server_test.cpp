/*
 * Exercises the test server through the real Client over loopback, and checks Reply::content
 * directly without a connection. The cases cover routing, handler failure, range handling,
 * concurrent connections and shutdown. Timing checks use limits well apart from the delays the
 * handlers add, and wait_for_requests makes sure a request is in progress before the next step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/testing/server.h"

namespace olv::http::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TestServer, ListensOnLoopbackAtASystemPort) {
  TestServer server;
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.url("/a"), server.base_url() + "/a");
}

// Sends the cases in table order over one client; the checks at the end index the recorded
// requests by that order.
TEST(TestServer, RoutesByMethodAndPath) {
  TestServer server;
  server.on("GET", "/thing", [](const ServerRequest& r) { return Reply::text("get " + r.target); });
  server.on("POST", "/thing", [](const ServerRequest& r) { return Reply::text("post " + r.body); });
  Client client;

  struct Case {
    Request request;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {Request::get(server.url("/thing?x=1")), 200, "get /thing?x=1"},
      {Request::post(server.url("/thing"), "b"), 200, "post b"},
      {Request::head(server.url("/thing")), 200, ""},  // answered by the GET route, without body
      {Request::get(server.url("/thing")).with_method("PUT"), 404, "not found"},
      {Request::get(server.url("/other")), 404, "not found"},
  };
  for (const auto& c : cases) {
    auto r = client.send(c.request);
    ASSERT_TRUE(r) << c.request.method << " " << c.request.url;
    EXPECT_EQ(r->status, c.status) << c.request.method << " " << c.request.url;
    EXPECT_EQ(r->body, c.body) << c.request.method << " " << c.request.url;
  }
  // HEAD announces the length the GET body has.
  EXPECT_EQ(client.send(Request::head(server.url("/thing")))->headers.get("Content-Length"), "10");

  // Registered after the table ran, since a fallback would have answered the two cases that expect
  // 404. Its reply uses path, so "?q" is missing from the body.
  server.on_any([](const ServerRequest& r) { return Reply::text("any " + r.method + " " + r.path, 202); });
  auto fallback = client.send(Request::get(server.url("/other?q")));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->status, 202);
  EXPECT_EQ(fallback->body, "any GET /other");

  auto seen = server.requests();
  // Five cases plus the HEAD length check and the fallback request make seven.
  ASSERT_EQ(seen.size(), cases.size() + 2);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "b");
  EXPECT_EQ(seen.back().path, "/other");
  EXPECT_EQ(seen.back().target, "/other?q");
}

TEST(TestServer, HandlerFailureAnswers500) {
  TestServer server;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit Handler.
  server.on("GET", "/boom", [](const ServerRequest&) -> Reply { throw std::runtime_error("kaput"); });
  auto r = Client().send(Request::get(server.url("/boom")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_NE(r->body.find("kaput"), std::string::npos);
}

TEST(TestServer, ContentHonoursOrIgnoresRange) {
  // The content is ten digits, each equal to its own offset, so the expected body shows directly
  // which bytes were chosen.
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  // The first six rows are satisfiable, with ends past the content clamped. The two 416 rows start
  // at the size or ask for zero bytes. The last four are reversed, of another unit, multiple or
  // not numeric, and get the whole content without Content-Range.
  const std::vector<Case> cases = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},     {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},    {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=10-", 416, "", "bytes */10"},          {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=5-2", 200, "0123456789", nullptr},     {"items=1-2", 200, "0123456789", nullptr},
      {"bytes=1-2,4-5", 200, "0123456789", nullptr}, {"bytes=x-", 200, "0123456789", nullptr},
  };
  for (const auto& c : cases) {
    ServerRequest request;
    request.headers.add("Range", c.range);
    Reply r = Reply::content(request, "0123456789");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.headers.get("Content-Range"), c.content_range ? std::optional<std::string>(c.content_range)
                                                              : std::nullopt)
        << c.range;

    // With range handling off, even the rows that gave 416 above return everything with 200.
    Reply ignored = Reply::content(request, "0123456789", false);
    EXPECT_EQ(ignored.status, 200) << c.range;
    EXPECT_EQ(ignored.body, "0123456789") << c.range;
  }
}

TEST(TestServer, ServesConnectionsConcurrently) {
  TestServer server;
  // The pause comes before each of the two parts, so this reply takes about 1.6 s and sends no
  // body byte in the first 800 ms.
  server.on("GET", "/slow", [](const ServerRequest&) { return Reply::chunked({"a", "b"}, 800ms); });
  server.on("GET", "/fast", [](const ServerRequest&) { return Reply::text("quick"); });
  Client client;

  auto slow = std::async(std::launch::async, [&] { return client.send(Request::get(server.url("/slow"))); });
  // Without this wait the fast request might arrive first and prove nothing about concurrency.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  const auto start = Clock::now();
  auto fast = client.send(Request::get(server.url("/fast")));
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->body, "quick");
  // 700 ms is below even the first pause of /slow, so a server handling one connection at a time
  // would miss it.
  EXPECT_LT(Clock::now() - start, 700ms);  // did not queue behind /slow
  auto slow_result = slow.get();
  ASSERT_TRUE(slow_result);
  EXPECT_EQ(slow_result->body, "ab");
}

TEST(TestServer, StopEndsOpenStreamsAndIdleConnections) {
  auto server = std::make_unique<TestServer>();
  server->on("GET", "/ping", [](const ServerRequest&) { return Reply::text("pong"); });
  server->on("GET", "/forever", [](const ServerRequest&) {
    Reply r;
    r.stream = [](StreamWriter& out) {
      // Has no end of its own: it stops when write or sleep returns false, which stop() brings
      // about.
      while (out.write("x") && out.sleep(50ms)) {
      }
    };
    return r;
  });
  Client client;
  ASSERT_TRUE(client.send(Request::get(server->url("/ping"))));  // leaves a kept-alive connection

  auto stream = std::async(std::launch::async, [&] {
    return client.stream(Request::get(server->url("/forever")), {.on_chunk = [](std::string_view) { return true; }});
  });
  // The ping was the first request, so a count of two means /forever has arrived.
  ASSERT_TRUE(server->wait_for_requests(2, 5s));
  // Gives the stream time to get going, so that stop() meets an open body rather than a reply not
  // yet begun.
  std::this_thread::sleep_for(100ms);

  const auto start = Clock::now();
  server->stop();
  // Covers both kinds of blocked thread: one pausing in the stream and one reading on the idle
  // connection.
  EXPECT_LT(Clock::now() - start, 2s);
  auto result = stream.get();
  EXPECT_FALSE(result);  // the chunked body never ended
  server->stop();        // idempotent
  // The destructor calls stop() once more, on a server that is already stopped.
  server.reset();
}

}  // namespace
}  // namespace olv::http::testing
