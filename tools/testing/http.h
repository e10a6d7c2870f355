#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace olv::test {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// A plain blocking request for tests against loopback servers. A POST body is
// sent as application/json. Transport failures (refused, timed out) are errors;
// any HTTP status is a response.
std::expected<HttpResponse, std::string> http_get(
    const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(30));
std::expected<HttpResponse, std::string> http_post_json(
    const std::string& url, const std::string& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The payloads of the "data:" lines of a server-sent event stream, in order.
std::vector<std::string> sse_data(const std::string& stream);

}  // namespace olv::test
