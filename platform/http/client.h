#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/http/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace olv::http {

// How long a transfer may receive nothing before it fails, unless its
// request sets its own limits: 120 s, or the seconds in
// OLV_REQUEST_SILENCE_SECONDS (read once; a positive number, fractions
// allowed), which tests set to shorten it.
std::chrono::milliseconds default_silence();

struct ClientOptions {
  // Defaults for requests that set none.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;
};

// Called on the transferring thread. on_head runs once, before the first body
// chunk (or at the end when there is no body); on_chunk runs per piece of the
// body as it arrives. Either returning false ends the transfer with
// ErrorKind::aborted.
struct StreamHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_chunk;
};

// The HTTP client: http and https only (redirects included), HTTP/2 over TLS
// where the server offers it, the system's trusted roots. Any status is a
// response, not an error. Cheap to copy; one instance may run many transfers
// at once from many threads, each blocking its caller.
class Client {
 public:
  Client() = default;
  explicit Client(ClientOptions options) : options_(options) {}

  // Whole response in memory.
  Result<Response> send(const Request& request) const;
  // Body delivered to handlers; the result carries the head only.
  Result<ResponseHead> stream(const Request& request, const StreamHandlers& handlers) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace olv::http
