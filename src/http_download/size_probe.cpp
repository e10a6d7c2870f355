/*
 * Learns a file's size or reachability from response headers alone. Both network entry points
 * build their request through probe_request, which picks the method from the URL, and end the
 * transfer from the head handler, so what counts is the captured head and not the stream's result.
 * The header readers share one strict number parser and answer none for a malformed value instead
 * of a partial number.
 */
#include "src/http_download/size_probe.h"

#include <charconv>

#include "platform/http/status_text.h"
#include "platform/url/percent_encode.h"

namespace olv::http_download {
namespace {


// Takes the whole text or nothing: "+42" gives 42, while "++42", "42 " and "" give none.
std::optional<std::uint64_t> read_size(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports overflow through ec: 18446744073709551615 is still accepted, one more is
  // not.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

http::Request probe_request(const url::Url& url, const runtime::CancellationToken& token) {
  http::Request request = is_aws_presigned_url(url) ? http::Request::get(url.href()).with_range(0, 0)
                                                    : http::Request::head(url.href());
  // The token is captured by value, so the request's callback does not depend on the caller's
  // reference.
  if (token.can_be_cancelled()) request.with_cancel([token] { return token.is_cancelled(); });
  return request;
}

}  // namespace

// Only keys are compared, so the name inside another key's value does not count:
// "?a=X-Amz-Signature" is false and "?a=1&X-Amz-Signature=ab" is true.
bool is_aws_presigned_url(const url::Url& url) {
  std::string query = url.search();
  if (query.empty()) return false;
  std::string_view rest = std::string_view(query).substr(1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::string key(pair.substr(0, pair.find('=')));
    // Done before percent-decoding, so an escaped plus ("%2B") stays a plus and only a literal one
    // becomes a space.
    for (char& c : key)
      if (c == '+') c = ' ';
    if (url::percent_decode(key) == "X-Amz-Signature") return true;
  }
  return false;
}

std::optional<std::uint64_t> content_length_from_headers(const http::Headers& headers) {
  auto value = headers.get("Content-Length");
  if (!value) return std::nullopt;
  return read_size(*value);
}

std::optional<std::uint64_t> total_size_from_content_range(const http::Headers& headers) {
  auto value = headers.get("Content-Range");
  if (!value) return std::nullopt;
  const auto slash = value->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return read_size(std::string_view(*value).substr(slash + 1));
}

std::optional<ContentRange> content_range(const http::Headers& headers) {
  auto value = headers.get("Content-Range");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  // With the dash known to come before the slash, the length slash - dash - 1 below cannot wrap
  // around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = read_size(text.substr(0, dash));
  auto last = read_size(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = text.substr(slash + 1);
  if (total != "*") {
    range.total = read_size(total);
    // Offsets count from 0 and last is inclusive, so "bytes 100-199/200" is valid and "bytes
    // 100-199/199" is refused.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

std::expected<std::uint64_t, std::string> probe_size(const http::Client& client, const url::Url& url,
                                                     const runtime::CancellationToken& token) {
  const std::string address = url.href();
  // The size is in the head: the transfer ends there, whatever body (a
  // whole file, from a host that ignores the range) would follow.
  std::optional<http::ResponseHead> response;
  http::StreamHandlers handlers;
  handlers.on_head = [&response](const http::ResponseHead& head) {
    response = head;
    return false;
  };
  auto result = client.stream(probe_request(url, token), handlers);
  // The head is checked first because stopping the stream on purpose may itself be reported as an
  // error; result matters only when no head came.
  if (!response) return std::unexpected(result ? std::string("no answer") : result.error().message);
  if (is_aws_presigned_url(url)) {
    if (!response->ok())
      return std::unexpected("Failed to probe " + address + " with GET range: " + http::status_text(response->status));
    // Content-Range goes first: for a one-byte partial answer Content-Length is 1, not the file's
    // size. Content-Length serves a host that ignored the range and answered with the whole file.
    if (auto total = total_size_from_content_range(response->headers)) return *total;
    if (auto length = content_length_from_headers(response->headers)) return *length;
    return std::unexpected("Failed to determine content length for " + address);
  }
  if (!response->ok()) return std::unexpected("Failed to HEAD " + address + ": " + http::status_text(response->status));
  return content_length_from_headers(response->headers).value_or(0);
}

// sizes[i] belongs to requests[i]. After a failure the sizes read so far are dropped, so a caller
// gets a full list or an error.
std::expected<std::vector<std::uint64_t>, std::string> get_total_sizes(
    const http::Client& client, const std::vector<download_manager::HttpDownloadRequest>& requests,
    const runtime::CancellationToken& token) {
  std::vector<std::uint64_t> sizes;
  sizes.reserve(requests.size());
  for (const auto& request : requests) {
    auto size = probe_size(client, request.url, token);
    if (!size) return std::unexpected(std::move(size.error()));
    sizes.push_back(*size);
  }
  return sizes;
}

bool address_answers(const http::Client& client, const url::Url& url, std::chrono::milliseconds timeout,
                     const runtime::CancellationToken& token) {
  http::Request request = probe_request(url, token);
  request.with_timeout(timeout);
  // The answer's body is not wanted, only its status.
  http::StreamHandlers handlers;
  // Stays 0 when no head arrives, so a timeout, cancel or connection error falls outside 2xx and
  // answers false.
  int status = 0;
  handlers.on_head = [&status](const http::ResponseHead& head) {
    status = head.status;
    return false;
  };
  (void)client.stream(request, handlers);
  return status >= 200 && status < 300;
}

}  // namespace olv::http_download
