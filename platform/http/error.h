#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace olv::http {

// What went wrong with a transfer, coarse enough for callers to branch on.
enum class ErrorKind {
  invalid_url,           // the address could not be parsed
  unsupported_protocol,  // a scheme other than http/https, also when reached by a redirect
  connect,               // name resolution or connection failed
  tls,                   // handshake or certificate failure
  timeout,               // the connect or total time limit ran out
  silent,                // the peer sent nothing for the request's silence limit
  cancelled,             // the request's cancel check fired
  aborted,               // a stream handler returned false
  protocol,              // the peer broke HTTP (bad reply, HTTP/2 error, redirect loop)
  content_coding,        // the body came in a Content-Encoding the request does not take
  transfer,              // the connection broke while sending or receiving
  other,
};

std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string message;  // curl's own description, or ours for cancel/abort
  int curl_code = 0;    // the CURLcode behind it, 0 when none
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace olv::http
