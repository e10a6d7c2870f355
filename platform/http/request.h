#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/cancel.h"
#include "platform/http/headers.h"

namespace olv::http {

// What a body sent with a Content-Encoding becomes. Every request asks for
// the body as it is ("Accept-Encoding: identity", unless the caller names its
// own); servers may send it encoded all the same.
enum class ContentCoding {
  as_sent,    // the bytes as they came, encoded or not
  identity,   // only unencoded bodies: a 2xx answer in another coding fails
  decoded,    // gzip, deflate, br and zstd are decoded; another coding fails
              // (both fail with ErrorKind::content_coding)
};

// One HTTP request. Fields are plain; the with_* setters allow building in one
// expression: Request::get(url).with_header("Accept", "application/json").
struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Unset means the client's default (and curl's when that is unset too).
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // whole transfer
  bool follow_redirects = true;
  int max_redirects = 10;
  // Sends the path exactly as written: no removal of "." and ".." segments
  // (object-store keys may hold them).
  bool path_as_is = false;
  // curl's connect-to entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the
  // request keeps its URL and Host header but connects elsewhere (tests reach
  // a virtual-hosted name on loopback this way).
  std::vector<std::string> connect_to;
  // Fails the transfer with ErrorKind::timeout when fewer than
  // `bytes_per_second` move for `seconds` in a row.
  struct LowSpeed {
    long bytes_per_second = 0;
    long seconds = 0;
  };
  std::optional<LowSpeed> low_speed;
  // Limits on a peer that goes quiet, counted from when the transfer starts
  // and then from each byte that moves either way, the head's and the
  // request body's included (a stream handler's own time does not count):
  // before the body's first byte, `first_byte`; after it, `idle` between two
  // pieces. Past one the transfer fails with ErrorKind::silent, and its text
  // names the host. Unset: the process's default (default_silence());
  // kNoLimit: no such limit.
  struct Silence {
    static constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();
    std::optional<std::chrono::milliseconds> first_byte;
    std::optional<std::chrono::milliseconds> idle;
  };
  Silence silence;
  // Polled while the transfer runs; true ends it with ErrorKind::cancelled.
  std::function<bool()> cancelled;
  ContentCoding content_coding = ContentCoding::as_sent;

  static Request get(std::string url);
  static Request head(std::string url);
  static Request post(std::string url, std::string body, std::string_view content_type = {});

  Request& with_method(std::string m);
  Request& with_header(std::string name, std::string value);
  // The body; a non-empty content_type also sets Content-Type.
  Request& with_body(std::string b, std::string_view content_type = {});
  Request& with_connect_timeout(std::chrono::milliseconds t);
  Request& with_timeout(std::chrono::milliseconds t);
  Request& with_redirects(bool follow, int max = 10);
  // Range "bytes=first-" or "bytes=first-last".
  Request& with_range(std::uint64_t first, std::optional<std::uint64_t> last = std::nullopt);
  Request& with_cancel(std::function<bool()> check);
  Request& with_cancel(const CancelFlag& flag);
  Request& with_content_coding(ContentCoding coding);
  Request& with_silence(Silence limits);
};

}  // namespace olv::http
