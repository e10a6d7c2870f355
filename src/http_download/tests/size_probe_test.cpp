/*
 * Checks how the size of a remote file is learned before its transfer. An ordinary address is
 * asked with HEAD and its Content-Length is read. A presigned one is asked with a GET for its
 * first byte, and the total is read from Content-Range, because such a signature covers the
 * method. A missing length counts as 0, meaning unknown, on the HEAD path but is an error on the
 * presigned path. A list is probed in order and ends at the first failure.
 */
#include "src/http_download/size_probe.h"

#include <gtest/gtest.h>

#include "platform/http/testing/server.h"

namespace olv::http_download {
namespace {

using http::testing::Reply;
using http::testing::ServerRequest;
using http::testing::TestServer;

// Dereferences the result unchecked, so the text must be a valid absolute address.
url::Url parse(std::string_view text) { return *url::parse(text); }

TEST(SizeProbe, PresignedLinksAreRecognisedByTheirSignatureKey) {
  EXPECT_TRUE(is_aws_presigned_url(parse("https://s3.example/b/k?X-Amz-Date=1&X-Amz-Signature=abc")));
  // "%2D" is an encoded hyphen, so keys are compared after decoding. The lines below show that
  // case matters, that the whole key must match, and that the path does not count.
  EXPECT_TRUE(is_aws_presigned_url(parse("https://s3.example/b/k?X%2DAmz%2DSignature=abc")));
  EXPECT_FALSE(is_aws_presigned_url(parse("https://s3.example/b/k?x-amz-signature=abc")));
  EXPECT_FALSE(is_aws_presigned_url(parse("https://s3.example/b/k?X-Amz-Signature2=abc")));
  EXPECT_FALSE(is_aws_presigned_url(parse("https://s3.example/b/X-Amz-Signature")));
}

TEST(SizeProbe, HeaderNumbers) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> size;
  };
  // Each value is read twice, as a Content-Length and as the total behind "bytes 0-0/", and both
  // must agree. One leading plus is accepted if digits follow. The largest 64-bit number still
  // fits, while one more gives no size instead of wrapping round to 0.
  const Case cases[] = {{"512", 512},           {"+7", 7},       {"+", std::nullopt},
                        {"-1", std::nullopt},   {"1 2", std::nullopt}, {"18446744073709551615", 18446744073709551615ull},
                        {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"12\x7f", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(content_length_from_headers(http::Headers{{"Content-Length", c.value}}), c.size) << c.value;
    EXPECT_EQ(total_size_from_content_range(http::Headers{{"Content-Range", std::string("bytes 0-0/") + c.value}}),
              c.size)
        << c.value;
  }
  // A star means that the server does not know the total, and without a slash there is no total to
  // read; both give no size.
  EXPECT_EQ(total_size_from_content_range(http::Headers{{"Content-Range", "bytes 0-0/*"}}), std::nullopt);
  EXPECT_EQ(total_size_from_content_range(http::Headers{{"Content-Range", "bytes 0-0"}}), std::nullopt);
  EXPECT_EQ(content_length_from_headers(http::Headers{}), std::nullopt);
}

TEST(SizeProbe, HeadGivesTheLengthOrUnknown) {
  TestServer server;
  server.on("GET", "/a", [](const ServerRequest& r) { return Reply::content(r, std::string(300, 'a')); });
  server.on("GET", "/nolength", [](const ServerRequest&) { return Reply::chunked({"abc"}); });
  http::Client client;
  EXPECT_EQ(probe_size(client, parse(server.url("/a"))), 300u);
  // A chunked reply carries no length. That is not a failure here: the size is 0 and the file can
  // still be fetched.
  EXPECT_EQ(probe_size(client, parse(server.url("/nolength"))), 0u);
  EXPECT_EQ(probe_size(client, parse(server.url("/missing"))).error(),
            "Failed to HEAD " + server.url("/missing") + ": 404 Not Found");
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
}

TEST(SizeProbe, PresignedLinksAreProbedWithAOneByteGet) {
  TestServer server;
  server.on("GET", "/obj", [](const ServerRequest& r) {
    // The query steers the reply, so that one route can play a server that hides the total, one
    // that refuses, and one that answers properly.
    if (r.target.find("total=star") != std::string::npos) {
      // Without "length" the byte comes chunked, with no Content-Length.
      Reply reply = r.target.find("length") != std::string::npos ? Reply::text("x", 206) : Reply::chunked({"x"});
      reply.status = 206;
      reply.headers.set("Content-Range", "bytes 0-0/*");
      return reply;
    }
    if (r.target.find("denied") != std::string::npos) return Reply::text("no", 403);
    return Reply::content(r, std::string(1048576, 'z'));
  });
  http::Client client;
  const std::string base = server.url("/obj?X-Amz-Signature=s");
  // The body holds one byte, so 1048576 can only come from the total in Content-Range.
  EXPECT_EQ(probe_size(client, parse(base)), 1048576u);
  EXPECT_EQ(probe_size(client, parse(base + "&total=star&length")), 1u);  // falls back to Content-Length
  EXPECT_EQ(probe_size(client, parse(base + "&total=star")).error(),
            "Failed to determine content length for " + base + "&total=star");
  EXPECT_EQ(probe_size(client, parse(base + "&denied")).error(),
            "Failed to probe " + base + "&denied with GET range: 403 Forbidden");
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // Failed probes are included: none of them may fall back to HEAD or ask for the whole object.
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.get("Range"), "bytes=0-0");
  }
}

TEST(SizeProbe, StopsAtTheFirstFailure) {
  TestServer server;
  server.on("GET", "/a", [](const ServerRequest& r) { return Reply::content(r, "aaaa"); });
  server.on("GET", "/c", [](const ServerRequest& r) { return Reply::content(r, "cc"); });
  http::Client client;
  std::vector<download_manager::HttpDownloadRequest> list{
      {parse(server.url("/a")), "/x/a"}, {parse(server.url("/b")), "/x/b"}, {parse(server.url("/c")), "/x/c"}};
  EXPECT_EQ(get_total_sizes(client, list).error(), "Failed to HEAD " + server.url("/b") + ": 404 Not Found");
  // Only "/a" and the missing "/b" were asked; "/c" is not probed once the list has failed.
  EXPECT_EQ(server.requests().size(), 2u);
  list.erase(list.begin() + 1);
  // Sizes come back in the order of the list, so a caller can match them to requests by position.
  EXPECT_EQ(get_total_sizes(client, list), (std::vector<std::uint64_t>{4, 2}));
}

}  // namespace
}  // namespace olv::http_download
