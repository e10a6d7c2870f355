/*
 * Tests the HTTP client against a live TestServer on loopback, so requests pass through real
 * sockets. Each test registers handlers, sends through the fixture's client, then checks the
 * result and often the request as the server recorded it. An HTTP error status counts as a
 * successful result; refused, cut, silent, timed out, aborted and cancelled transfers come back as
 * errors with an ErrorKind. Streaming tests use handlers that pause or never finish, and bound the
 * elapsed time with generous limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/http/client.h"
#include "platform/http/sse.h"
#include "platform/http/testing/server.h"

namespace olv::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::ServerRequest;
using testing::StreamWriter;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// A body that never ends: a tick every 20 ms until the client goes away.
Reply endless_stream() {
  Reply r;
  r.stream = [](StreamWriter& out) {
    // Ends when write or sleep returns false, that is when the peer is gone or the server stops.
    while (out.write("tick\n") && out.sleep(20ms)) {
    }
  };
  return r;
}

// Sends the head, then stays silent for a long time.
Reply silent_stream() {
  Reply r;
  // The server writes the head before it runs the producer, so the client sees a status and then
  // nothing. A stop wakes the sleep, so teardown does not take 30 s.
  r.stream = [](StreamWriter& out) { out.sleep(30s); };
  return r;
}

// Gives each test its own server and client. Members are destroyed in reverse order, so the client
// goes before the server it was connected to.
class ClientTest : public ::testing::Test {
 protected:
  TestServer server;
  Client client;
};

TEST_F(ClientTest, GetReturnsStatusHeadersAndBody) {
  server.on("GET", "/hello", [](const ServerRequest&) {
    Reply r = Reply::text("hi there");
    // Two spellings of one name: lookups ignore case, and get_all must return both values in the
    // order they were sent.
    r.headers.add("X-Multi", "a");
    r.headers.add("x-multi", "b");
    return r;
  });

  auto response = client.send(Request::get(server.url("/hello?q=1")).with_header("Accept", "text/plain"));

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->body, "hi there");
  EXPECT_EQ(response->headers.get("content-type"), "text/plain");
  EXPECT_EQ(response->headers.get_all("X-MULTI"), (std::vector<std::string>{"a", "b"}));
  // The handler set no length; the server derived it from the eight bytes of "hi there".
  EXPECT_EQ(response->headers.get("Content-Length"), "8");
  EXPECT_EQ(response->url, server.url("/hello?q=1"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/hello?q=1");
  EXPECT_EQ(seen[0].headers.get("accept"), "text/plain");
}

// A 503 and a 404 are both delivered answers, so the result holds a response with its body, and
// ok() carries the verdict.
TEST_F(ClientTest, NonSuccessStatusIsAResponse) {
  server.on("GET", "/busy", [](const ServerRequest&) { return Reply::text("loading", 503); });
  auto busy = client.send(Request::get(server.url("/busy")));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_FALSE(busy->ok());
  EXPECT_EQ(busy->body, "loading");

  auto missing = client.send(Request::get(server.url("/nothing-here")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ClientTest, PostSendsBodyWithOnlyTheGivenContentType) {
  server.on("POST", "/echo", [](const ServerRequest& r) { return Reply::text(r.body, 201); });

  auto json = client.send(Request::post(server.url("/echo"), R"({"a":1})", "application/json"));
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(json->status, 201);
  EXPECT_EQ(json->body, R"({"a":1})");

  // Large enough that curl would otherwise announce "Expect: 100-continue".
  const std::string big(3 << 20, 'z');
  // Sends 3 MiB without a content type, so this request also checks that none is made up.
  auto plain = client.send(Request::post(server.url("/echo"), big));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body.size(), big.size());

  // An empty body is still a POST with a length: the loop below expects "0" as its Content-Length.
  auto empty = client.send(Request::post(server.url("/echo"), ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, big);
  // Holds for the small, the large and the empty body alike: no Expect header, and a length equal
  // to what arrived.
  for (const auto& r : seen) {
    EXPECT_FALSE(r.headers.contains("Expect"));
    EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(r.body.size()));
  }
  EXPECT_FALSE(seen[1].headers.contains("Content-Type"));
  EXPECT_FALSE(seen[2].headers.contains("Content-Type"));
}

// The fallback handler echoes method and body, so one comparison shows whether either was altered
// on the way.
TEST_F(ClientTest, OtherMethodsKeepTheirNameAndBody) {
  server.on_any([](const ServerRequest& r) { return Reply::text(r.method + ":" + r.body); });
  struct Case {
    std::string method, body;
  };
  for (const Case& c : {Case{"PUT", "data"}, Case{"DELETE", ""}, Case{"PATCH", "p"}, Case{"OPTIONS", ""}}) {
    // Starts from a GET request and replaces its method, which must not leave GET behaviour such
    // as a dropped body.
    auto response = client.send(Request::get(server.url("/x")).with_method(c.method).with_body(c.body));
    ASSERT_TRUE(response) << c.method << ": " << response.error().message;
    EXPECT_EQ(response->body, c.method + ":" + c.body);
  }
}

// The route is registered for GET only; the server answers the HEAD from it and leaves the body
// out.
TEST_F(ClientTest, HeadAndSingleByteProbe) {
  server.on("GET", "/file", [](const ServerRequest& r) { return Reply::content(r, "0123456789"); });

  auto head = client.send(Request::head(server.url("/file")).with_timeout(5s));
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.get("Content-Length"), "10");
  EXPECT_EQ(head->body, "");

  // Both ends of a range are inclusive, so 0 to 0 asks for one byte. The total after the slash
  // then tells the full size, here 10.
  auto probe = client.send(Request::get(server.url("/file")).with_range(0, 0));
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->status, 206);
  EXPECT_EQ(probe->body, "0");
  EXPECT_EQ(probe->headers.get("Content-Range"), "bytes 0-0/10");

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[1].headers.get("Range"), "bytes=0-0");
}

TEST_F(ClientTest, RangeResumesWhereAnEarlierTransferStopped) {
  std::string content;
  // The letters repeat every 26 bytes, so a resume at a slightly wrong offset shows up when the
  // two parts are joined.
  for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + i % 26);
  server.on("GET", "/model.bin", [&](const ServerRequest& r) { return Reply::content(r, content); });
  server.on("GET", "/plain.bin", [&](const ServerRequest& r) { return Reply::content(r, content, false); });

  // First transfer gives up after some bytes, as an interrupted download would.
  std::string partial;
  auto first = client.stream(Request::get(server.url("/model.bin")),
                             {.on_chunk = [&](std::string_view chunk) {
                               // Keeps at most 1234 bytes in total, whatever the chunk sizes: with
                               // 1000 already held, the next chunk adds up to 234. The min keeps
                               // the unsigned subtraction from wrapping.
                               partial.append(chunk.substr(0, 1234 - std::min<size_t>(partial.size(), 1234)));
                               // Returning false once the quota is reached ends the transfer,
                               // which is reported as aborted.
                               return partial.size() < 1234;
                             }});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::aborted);
  ASSERT_EQ(partial.size(), 1234u);

  // No end is given, so the range runs to the last byte: offset 49999 of 50000.
  auto rest = client.send(Request::get(server.url("/model.bin")).with_range(partial.size()));
  ASSERT_TRUE(rest) << rest.error().message;
  EXPECT_EQ(rest->status, 206);
  EXPECT_EQ(rest->headers.get("Content-Range"), "bytes 1234-49999/50000");
  EXPECT_EQ(partial + rest->body, content);

  // A server that ignores Range answers 200 with everything.
  auto whole = client.send(Request::get(server.url("/plain.bin")).with_range(1234));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, content);

  // The last valid offset is 49999, so a start equal to the size cannot be satisfied.
  auto beyond = client.send(Request::get(server.url("/model.bin")).with_range(content.size()));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
}

// Runs the same few routes under the three coding modes. as_sent passes the bytes through,
// identity refuses an encoded success answer, and decoded unpacks gzip but fails on a coding it
// cannot undo.
TEST_F(ClientTest, BodiesAreAskedForUnencodedAndAnEncodedOneIsKeptRefusedOrDecoded) {
  const std::string page = "<html><body>" + std::string(5000, 'x') + "</body></html>";
  // Built by the same call as the handler's reply, so the body received with as_sent can be
  // compared byte for byte.
  const std::string compressed = Reply::gzipped(page, "text/html").body;
  server.on("GET", "/gzip", [&](const ServerRequest&) { return Reply::gzipped(page, "text/html"); });
  // A header that names identity means no encoding at all, so the strict mode must let it pass.
  server.on("GET", "/stated-identity", [&](const ServerRequest&) {
    Reply r = Reply::text(page, 200, "text/html");
    r.headers.add("Content-Encoding", "identity");
    return r;
  });
  // The status is changed afterwards because gzipped always sets 200.
  server.on("GET", "/missing", [&](const ServerRequest&) {
    Reply r = Reply::gzipped("not here", "text/plain");
    r.status = 404;
    return r;
  });
  // Labelled with a coding that neither identity nor decoded accepts; the few payload bytes must
  // not reach the caller.
  server.on("GET", "/compress", [&](const ServerRequest&) {
    Reply r = Reply::text("\x1f\x9d\x90", 200, "text/html");
    r.headers.add("Content-Encoding", "compress");
    return r;
  });

  struct Case {
    const char* path;
    ContentCoding coding;
    std::optional<std::string> body;  // none: the transfer fails for its coding
  } cases[] = {
      {"/gzip", ContentCoding::as_sent, compressed},
      {"/gzip", ContentCoding::identity, std::nullopt},
      {"/gzip", ContentCoding::decoded, page},
      {"/stated-identity", ContentCoding::identity, page},
      // An error answer is told by its status: its body passes as it came.
      {"/missing", ContentCoding::identity, Reply::gzipped("not here", "text/plain").body},
      {"/compress", ContentCoding::identity, std::nullopt},
      {"/compress", ContentCoding::decoded, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(static_cast<int>(c.coding)));
    bool head_seen = false;
    std::string body;
    // The assignment in on_head yields true, so it records the call and lets the transfer go on.
    auto result = client.stream(Request::get(server.url(c.path)).with_content_coding(c.coding),
                                {.on_head = [&](const ResponseHead&) { return head_seen = true; },
                                 .on_chunk = [&](std::string_view chunk) {
                                   body.append(chunk);
                                   return true;
                                 }});
    if (c.body) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(body, *c.body);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::content_coding);
    // The exact message and the missing on_head call are required of the identity mode only;
    // decoded has to fail with the same kind and deliver no body.
    if (c.coding == ContentCoding::identity) {
      EXPECT_FALSE(head_seen);  // refused before the caller sees anything
      // path is a C string, so it is wrapped in std::string to compare text rather than pointers.
      EXPECT_EQ(result.error().message, std::string("the body was sent with Content-Encoding ") +
                                            (c.path == std::string("/gzip") ? "gzip" : "compress") +
                                            " although only identity was accepted");
    }
    EXPECT_EQ(body, "");
  }

  // Every request asked for identity; a caller's own choice is sent instead.
  ASSERT_TRUE(client.send(Request::get(server.url("/gzip")).with_header("Accept-Encoding", "gzip")));
  auto seen = server.requests();
  // One request per case plus the one just sent, which also shows that a refused answer is not
  // fetched again.
  ASSERT_EQ(seen.size(), std::size(cases) + 1);
  // get_all would reveal a second Accept-Encoding line, which a plain get could hide.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(seen[i].headers.get_all("Accept-Encoding"), (std::vector<std::string>{"identity"}));
  EXPECT_EQ(seen.back().headers.get_all("Accept-Encoding"), (std::vector<std::string>{"gzip"}));
}

// The chain goes from /old over a relative Location to /mid and from there over an absolute one to
// /new, so both forms are resolved.
TEST_F(ClientTest, RedirectsAreFollowedUnlessDisabled) {
  server.on("GET", "/old", [](const ServerRequest&) { return Reply::redirect("/mid", 301); });
  server.on("GET", "/mid", [&](const ServerRequest&) { return Reply::redirect(server.url("/new"), 307); });
  server.on("GET", "/new", [](const ServerRequest&) { return Reply::text("arrived"); });
  server.on("GET", "/loop", [](const ServerRequest&) { return Reply::redirect("/loop"); });

  auto followed = client.send(Request::get(server.url("/old")));
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->url, server.url("/new"));
  // Only the final response's headers are reported.
  EXPECT_FALSE(followed->headers.contains("Location"));

  // With redirects off, the 301 itself is the result and its Location is left as the server wrote
  // it.
  auto held = client.send(Request::get(server.url("/old")).with_redirects(false));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 301);
  EXPECT_EQ(held->headers.get("Location"), "/mid");

  // The route points to itself, so only the limit of five ends the chain; running into it is a
  // protocol error, not a response.
  auto loop = client.send(Request::get(server.url("/loop")).with_redirects(true, 5));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, ErrorKind::protocol);
}

TEST_F(ClientTest, OnlyHttpAndHttpsAreFetchedEvenThroughRedirects) {
  // Cuts the four characters of "/to/" off the target and sends the rest as Location, so any URL
  // can be made a redirect destination.
  server.on_any([](const ServerRequest& r) { return Reply::redirect(r.target.substr(std::string("/to/").size())); });

  // The upper-case FILE entry checks that the scheme is compared without regard to case.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "FILE:///etc/passwd", "gopher://127.0.0.1/",
                                "dict://127.0.0.1/"}) {
    auto direct = client.send(Request::get(url));
    ASSERT_FALSE(direct) << url;
    EXPECT_EQ(direct.error().kind, ErrorKind::unsupported_protocol) << url << ": " << direct.error().message;

    // The count rises by exactly one, so the failure came from the redirect's destination and not
    // from the first request.
    const auto before = server.requests().size();
    auto redirected = client.send(Request::get(server.url("/to/" + url)));
    EXPECT_EQ(server.requests().size(), before + 1) << "the redirect itself was served";
    ASSERT_FALSE(redirected) << url;
    EXPECT_EQ(redirected.error().kind, ErrorKind::unsupported_protocol) << url << ": " << redirected.error().message;
    EXPECT_FALSE(redirected.error().message.empty());
  }
}

TEST_F(ClientTest, TransportFailuresHaveTheirKinds) {
  // Starting and stopping a server yields a port that was just in use and has no listener now, so
  // the connection is refused.
  TestServer gone;
  const std::string closed_url = gone.url("/");
  gone.stop();
  auto refused = client.send(Request::get(closed_url));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::connect);

  // TLS towards a plain-HTTP port fails in the handshake.
  auto tls = client.send(Request::get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().kind, ErrorKind::tls) << tls.error().message;

  // The bracket of the IPv6 literal is never closed, so parsing fails before any connection is
  // tried.
  auto malformed = client.send(Request::get("http://[::1"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, ErrorKind::invalid_url) << malformed.error().message;
}

// A line break inside a value would end the header and start another, so the client rejects the
// request before sending. The NUL case passes an explicit length of 5, since the literal would
// otherwise stop at the NUL.
TEST_F(ClientTest, HeaderValuesCannotCarryExtraHeaderLines) {
  for (const std::string& value : {std::string("key\r\nX-Injected: 1"), std::string("key\nX-Injected: 1"),
                                   std::string("key\0x", 5)}) {
    Request r = Request::get(server.url("/"));
    r.headers.add("Authorization", "Bearer " + value);
    auto sent = client.send(r);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, ErrorKind::other);
    EXPECT_EQ(sent.error().message, "header Authorization holds a line break or NUL");
  }
  // None of the three values caused even a partial request to be recorded.
  EXPECT_TRUE(server.requests().empty());
}

// The producer writes 40 of the 100 declared bytes, and the server then closes the connection. The
// client has to report this while still having delivered the 40 bytes.
TEST_F(ClientTest, BodyShorterThanDeclaredIsATransferError) {
  server.on("GET", "/cut", [](const ServerRequest&) {
    Reply r;
    r.content_length = 100;
    r.stream = [](StreamWriter& out) { out.write("only forty bytes of the hundred promised"); };
    return r;
  });
  std::string got;
  auto cut = client.stream(Request::get(server.url("/cut")), {.on_chunk = [&](std::string_view c) {
                                                                 got.append(c);
                                                                 return true;
                                                               }});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, ErrorKind::transfer) << cut.error().message;
  EXPECT_EQ(got, "only forty bytes of the hundred promised");
}

TEST_F(ClientTest, TimeoutsEndSlowTransfers) {
  // The head arrives at once here, so the limit has to cover the whole transfer and not merely the
  // wait for a status.
  server.on("GET", "/silent", [](const ServerRequest&) { return silent_stream(); });

  auto start = Clock::now();
  auto per_request = client.send(Request::get(server.url("/silent")).with_timeout(300ms));
  ASSERT_FALSE(per_request);
  EXPECT_EQ(per_request.error().kind, ErrorKind::timeout);
  // Far above the 300 ms limit to allow for a slow machine, yet far below the 30 s the handler
  // would stay silent.
  EXPECT_LT(Clock::now() - start, 5s);

  // Sets the default for requests that carry no timeout of their own.
  Client impatient(ClientOptions{.timeout = 300ms});
  auto by_default = impatient.send(Request::get(server.url("/silent")));
  ASSERT_FALSE(by_default);
  EXPECT_EQ(by_default.error().kind, ErrorKind::timeout);

  // The request's own limit wins over the client's.
  server.on("GET", "/slow", [](const ServerRequest&) { return Reply::chunked({"late"}, 600ms); });
  // The part comes after 600 ms, twice the client's default, so success shows that the request's
  // 10 s took its place.
  auto generous = impatient.send(Request::get(server.url("/slow")).with_timeout(10s));
  ASSERT_TRUE(generous) << generous.error().message;
  EXPECT_EQ(generous->body, "late");
}

// A peer that goes quiet: the limit before the body's first byte and the
// one between pieces of it are apart (a slow start is no silence once the
// body runs), the handler's own time is not the peer's, and what came before
// the silence was delivered.
TEST_F(ClientTest, SilenceLimitsEndQuietPeersOnly) {
  // Three words 20 ms apart, then a silence far longer than the limit used against it.
  server.on("GET", "/words-then-nothing", [](const ServerRequest&) {
    Reply r;
    r.stream = [](StreamWriter& out) {
      for (const char* word : {"one ", "two ", "three "}) {
        if (!out.write(word) || !out.sleep(20ms)) return;
      }
      out.sleep(30s);
    };
    return r;
  });
  server.on("GET", "/head-then-nothing", [](const ServerRequest&) { return silent_stream(); });
  server.on("GET", "/late-start", [](const ServerRequest&) {
    Reply r;
    // The first byte takes a full second while the later gap is 20 ms, which tells the two limits
    // apart.
    r.stream = [](StreamWriter& out) {
      (void)(out.sleep(1s) && out.write("late ") && out.sleep(20ms) && out.write("and steady"));
    };
    return r;
  });
  server.on("GET", "/steady", [](const ServerRequest&) { return Reply::chunked({"a", "b", "c"}, 50ms); });

  using Silence = Request::Silence;
  struct Case {
    const char* path;
    Silence silence;
    // Time the chunk handler spends per chunk, to show that it is not charged to the server.
    std::chrono::milliseconds handler_time;
    const char* error;  // empty: the transfer succeeds
    const char* body;
  };
  // The texts name the peer.
  const std::string host = server.url("").substr(std::string("http://").size(), server.url("").find('/', 7) - 7);
  // The expected texts give the limit in seconds, so 300 ms reads as 0.3 s and 250 ms as 0.25 s.
  const std::string words_silent = "no data from " + host + " for 1 s after the body had begun";
  const std::string head_silent = "no response from " + host + " within 0.3 s";
  const std::string late_silent = "no response from " + host + " within 0.25 s";
  // In the rows with a 500 ms idle limit, the 1 s start exceeds it and still succeeds, because
  // idle counts from the first body byte on. In the last row the handler takes 1 s per chunk
  // against a 600 ms limit and the transfer must still finish.
  const Case cases[] = {
      {"/words-then-nothing", Silence{.first_byte = 10s, .idle = 1s}, 0ms, words_silent.c_str(), "one two three "},
      {"/head-then-nothing", Silence{.first_byte = 300ms, .idle = 10s}, 0ms, head_silent.c_str(), ""},
      {"/late-start", Silence{.first_byte = 250ms}, 0ms, late_silent.c_str(), ""},
      {"/late-start", Silence{.idle = 500ms}, 0ms, "", "late and steady"},
      {"/late-start", Silence{.first_byte = Silence::kNoLimit, .idle = 500ms}, 0ms, "", "late and steady"},
      {"/steady", Silence{.idle = 600ms}, 1s, "", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.error);
    std::string body;
    auto result = client.stream(Request::get(server.url(c.path)).with_silence(c.silence),
                                {.on_chunk = [&](std::string_view chunk) {
                                  body += chunk;
                                  std::this_thread::sleep_for(c.handler_time);
                                  return true;
                                }});
    // Checked for failures too: the words sent before the silence must have reached the handler.
    EXPECT_EQ(body, c.body);
    if (*c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, ErrorKind::silent);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

// The log records callbacks in the order they happen, so its first entry has to be the head.
TEST_F(ClientTest, StreamDeliversHeadBeforeChunksInOrder) {
  server.on("GET", "/parts", [](const ServerRequest&) {
    Reply r = Reply::chunked({"alpha,", "beta,", "gamma"}, 30ms);
    r.headers.add("Content-Type", "text/event-stream");
    return r;
  });
  std::vector<std::string> log;
  auto head = client.stream(Request::get(server.url("/parts")),
                            {.on_head =
                                 [&](const ResponseHead& h) {
                                   log.push_back("head " + std::to_string(h.status) + " " +
                                                 h.headers.get("content-type").value_or("?"));
                                   return true;
                                 },
                             .on_chunk =
                                 [&](std::string_view chunk) {
                                   log.emplace_back(chunk);
                                   return true;
                                 }});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // The head and at least one chunk. The number of chunks is left open, since the transport may
  // join or split the parts; their concatenation is compared instead.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "head 200 text/event-stream");
  std::string body;
  for (size_t i = 1; i < log.size(); ++i) body += log[i];
  EXPECT_EQ(body, "alpha,beta,gamma");

  // A bodiless answer still reaches on_head.
  int heads = 0;
  // The HEAD is answered from the GET route without running its stream, so on_head is the only
  // callback that can report it.
  auto bare = client.stream(Request::head(server.url("/parts")), {.on_head = [&](const ResponseHead&) {
                                                                    ++heads;
                                                                    return true;
                                                                  }});
  ASSERT_TRUE(bare);
  EXPECT_EQ(heads, 1);
}

// Covers three ways out of a stream that would never end: false from on_chunk, false from on_head,
// and an exception.
TEST_F(ClientTest, HandlersCanAbortTheStream) {
  server.on("GET", "/endless", [](const ServerRequest&) { return endless_stream(); });

  int chunks = 0;
  auto start = Clock::now();
  auto by_chunk = client.stream(Request::get(server.url("/endless")), {.on_chunk = [&](std::string_view) {
                                                                          ++chunks;
                                                                          return false;
                                                                        }});
  ASSERT_FALSE(by_chunk);
  EXPECT_EQ(by_chunk.error().kind, ErrorKind::aborted);
  // After the first false no further chunk may be delivered, although the server keeps sending.
  EXPECT_EQ(chunks, 1);
  EXPECT_LT(Clock::now() - start, 5s);

  chunks = 0;
  // The status is 200, so on_head returns false, and the count below shows that no body chunk
  // followed.
  auto by_head = client.stream(Request::get(server.url("/endless")),
                               {.on_head = [](const ResponseHead& h) { return h.status != 200; },
                                .on_chunk = [&](std::string_view) { return ++chunks, true; }});
  ASSERT_FALSE(by_head);
  EXPECT_EQ(by_head.error().kind, ErrorKind::aborted);
  EXPECT_EQ(chunks, 0);

  // The exception must not leave stream(); it becomes an error of kind other that keeps the
  // exception's text.
  auto throwing = client.stream(Request::get(server.url("/endless")),
                                {.on_chunk = [](std::string_view) -> bool { throw std::runtime_error("disk full"); }});
  ASSERT_FALSE(throwing);
  EXPECT_EQ(throwing.error().kind, ErrorKind::other);
  EXPECT_NE(throwing.error().message.find("disk full"), std::string::npos);
}

// Takes one stream that sends data all the time and one that sends none, since cancelling must not
// depend on incoming bytes to be noticed.
TEST_F(ClientTest, CancellationFromAnotherThreadEndsTransfersPromptly) {
  server.on("GET", "/endless", [](const ServerRequest&) { return endless_stream(); });
  server.on("GET", "/silent", [](const ServerRequest&) { return silent_stream(); });

  for (const char* path : {"/endless", "/silent"}) {
    CancelFlag flag;
    std::atomic<bool> started{false};
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      // Bounds the wait for on_head, so that the thread can still be joined if the transfer fails
      // before its head arrives.
      const auto give_up = Clock::now() + 10s;
      while (!started && Clock::now() < give_up) std::this_thread::sleep_for(5ms);
      // Lets the transfer settle into the body before it is cancelled.
      std::this_thread::sleep_for(100ms);
      cancelled_at = Clock::now();
      flag.cancel();
    });
    auto result = client.stream(Request::get(server.url(path)).with_cancel(flag),
                                {.on_head = [&](const ResponseHead&) { return started = true; }});
    // Taken before the join so that the thread's own ending is not measured. cancelled_at is read
    // only after the join, which makes the plain variable free of a race.
    const auto returned = Clock::now();
    canceller.join();
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, ErrorKind::cancelled) << path << ": " << result.error().message;
    EXPECT_LT(returned - cancelled_at, 1s) << path;
  }

  // Already cancelled: nothing is sent.
  CancelFlag early;
  // The flag is set before send is called, so the server's request count must stay as it was.
  early.cancel();
  const auto before = server.requests().size();
  auto result = client.send(Request::get(server.url("/endless")).with_cancel(early));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ClientTest, LoopbackBypassesEnvironmentProxies) {
  server.on("GET", "/direct", [](const ServerRequest&) { return Reply::text("direct"); });
  // A proxy that accepts nothing: any request routed through it fails.
  TestServer dead;
  // The URL is kept from a server that is then stopped, so its port refuses connections.
  const std::string proxy = dead.base_url();
  dead.stop();
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("no_proxy", "example.invalid", 1);
  // no_proxy names an unrelated host, so it cannot be what exempts loopback. Both the numeric
  // address and the name localhost are tried.
  auto through_loopback = client.send(Request::get(server.url("/direct")));
  auto by_name = client.send(Request::get("http://localhost:" + std::to_string(server.port()) + "/direct"));
  // Names under .invalid never resolve, so a connect error shows that the client went to the proxy
  // instead of looking the host up.
  auto elsewhere = client.send(Request::get("http://olv-test.invalid/"));
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");

  // The assertions wait until the variables are removed, because a failing ASSERT leaves the test
  // at once and would pass the proxy on to later tests.
  ASSERT_TRUE(through_loopback) << through_loopback.error().message;
  EXPECT_EQ(through_loopback->body, "direct");
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->body, "direct");
  // Other hosts still go to the proxy, which is down.
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, ErrorKind::connect) << elsewhere.error().message;
  // Takes the digits after the last colon of the proxy's URL; the message has to name that port,
  // not the one of the requested host.
  EXPECT_NE(elsewhere.error().message.find("port " + proxy.substr(proxy.rfind(':') + 1)), std::string::npos)
      << elsewhere.error().message;
}

// Eight threads send 25 requests each through one Client, and each answer must belong to the
// request that asked for it.
TEST_F(ClientTest, ManyThreadsShareOneClient) {
  // Echoes what follows the '=', so the reply identifies its request.
  server.on("GET", "/n", [](const ServerRequest& r) { return Reply::text(r.target.substr(r.target.find('=') + 1)); });
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Unique across threads because i stays below 1000: thread 3 at i = 7 sends 3007.
        const std::string n = std::to_string(t * 1000 + i);
        auto r = client.send(Request::get(server.url("/n?v=" + n)));
        // Threads only count matches; the total of 200 is checked on the main thread after the
        // joins.
        if (r && r->status == 200 && r->body == n) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kEach);
}

// The chunks break inside a JSON string, between the two newlines that end an event, and between
// the CR and LF of a line ending. The parser must give the same events as for unbroken input.
TEST_F(ClientTest, ServerSentEventsStreamThroughTheParser) {
  server.on("POST", "/v1/chat/completions", [](const ServerRequest&) {
    // Events split awkwardly across chunks, as proxies and servers do.
    Reply r = Reply::chunked({"data: {\"delta\":\"Hel", "lo\"}\n", "\ndata: {\"delta\":\" world\"}\r\n\r", "\n",
                              ": keep-alive\n\ndata: [DONE]\n\n"},
                             10ms);
    r.headers.add("Content-Type", "text/event-stream");
    return r;
  });
  // Declared outside the callback because it carries an unfinished line or event from one chunk to
  // the next.
  SseParser parser;
  std::vector<std::string> data;
  auto head = client.stream(Request::post(server.url("/v1/chat/completions"), "{}", "application/json"),
                            {.on_chunk = [&](std::string_view chunk) {
                              for (auto& e : parser.feed(chunk)) data.push_back(e.data);
                              return true;
                            }});
  ASSERT_TRUE(head) << head.error().message;
  // The keep-alive line is a comment and yields no event, while [DONE] comes through as ordinary
  // data for the caller to interpret.
  EXPECT_EQ(data, (std::vector<std::string>{R"({"delta":"Hello"})", R"({"delta":" world"})", "[DONE]"}));
}

}  // namespace
}  // namespace olv::http
