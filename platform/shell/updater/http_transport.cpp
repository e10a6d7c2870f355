/*
 * Adapts the shared HTTP client to the updater's transport interface. Both calls build their GET
 * request the same way, but get hands back a response whatever its status, while stream turns a
 * status outside 200-299 into an error. During a stream the head is examined first, so on_start
 * runs before any chunk is passed on.
 */
#include "platform/shell/updater/http_transport.h"

#include <charconv>

#include "platform/http/client.h"

namespace olv::shell {

namespace {

http::Request request_for(const std::string& url, const HttpHeaders& headers) {
  auto request = http::Request::get(url);
  for (const auto& [name, value] : headers) request.with_header(name, value);
  return request;
}

class HttpTransport final : public UpdateTransport {
 public:
  std::expected<Response, std::string> get(const std::string& url, const HttpHeaders& headers) override {
    auto response = client_.send(request_for(url, headers));
    if (!response) return std::unexpected(response.error().message);
    return Response{response->status, std::move(response->body)};
  }

  std::expected<void, std::string> stream(const std::string& url, const HttpHeaders& headers,
                                          const std::function<void(std::optional<std::uint64_t>)>& on_start,
                                          const std::function<void(std::string_view)>& on_chunk) override {
    // Zero means no response head arrived; the head handler writes the real status here for the
    // check after the transfer.
    int status = 0;
    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
      status = head.status;
      if (!head.ok()) return false;
      std::optional<std::uint64_t> length;
      if (auto text = head.headers.get("Content-Length")) {
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
        // The length counts only if the whole header text is a number that fits 64 bits: "1024"
        // gives 1024, while "1024x" leaves it unknown and the download still starts.
        if (ec == std::errc() && end == text->data() + text->size()) length = n;
      }
      on_start(length);
      return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
      on_chunk(chunk);
      return true;
    };
    auto head = client_.stream(request_for(url, headers), handlers);
    // Tested before the client's own error, so a refused download is reported by its status
    // number.
    if (status != 0 && (status < 200 || status > 299))
      return std::unexpected("update download failed with status " + std::to_string(status));
    if (!head) return std::unexpected(head.error().message);
    return {};
  }

 private:
  http::Client client_;
};

}  // namespace

std::shared_ptr<UpdateTransport> http_update_transport() { return std::make_shared<HttpTransport>(); }

}  // namespace olv::shell
