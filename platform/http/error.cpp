/*
 * Maps error kinds to short fixed phrases; the returned views point at string literals, so they
 * stay valid for the whole run.
 */
#include "platform/http/error.h"

namespace olv::http {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_url: return "invalid url";
    case ErrorKind::unsupported_protocol: return "unsupported protocol";
    case ErrorKind::connect: return "connect failure";
    case ErrorKind::tls: return "tls failure";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::silent: return "silent peer";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::aborted: return "aborted";
    case ErrorKind::protocol: return "protocol error";
    case ErrorKind::content_coding: return "content coding";
    case ErrorKind::transfer: return "transfer failure";
    case ErrorKind::other: return "other";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return "other";
}

}  // namespace olv::http
