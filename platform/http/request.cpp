/*
 * Builds requests by value: the factories start from a default GET and change what differs. The
 * setters alter the object in place and return a reference to it, so a chain begun on a temporary
 * must be stored as a value, not a reference. Repeating a setter replaces the earlier setting,
 * except that with_header() appends another entry.
 */
#include "platform/http/request.h"

#include <utility>

namespace olv::http {

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::head(std::string url) {
  Request r = get(std::move(url));
  r.method = "HEAD";
  return r;
}

Request Request::post(std::string url, std::string body, std::string_view content_type) {
  Request r = get(std::move(url));
  r.method = "POST";
  r.with_body(std::move(body), content_type);
  return r;
}

Request& Request::with_method(std::string m) {
  method = std::move(m);
  return *this;
}

Request& Request::with_header(std::string name, std::string value) {
  headers.add(std::move(name), std::move(value));
  return *this;
}

Request& Request::with_body(std::string b, std::string_view content_type) {
  body = std::move(b);
  // With an empty type, a Content-Type set earlier stays as it was.
  if (!content_type.empty()) headers.set("Content-Type", std::string(content_type));
  return *this;
}

Request& Request::with_connect_timeout(std::chrono::milliseconds t) {
  connect_timeout = t;
  return *this;
}

Request& Request::with_timeout(std::chrono::milliseconds t) {
  timeout = t;
  return *this;
}

Request& Request::with_redirects(bool follow, int max) {
  follow_redirects = follow;
  max_redirects = max;
  return *this;
}

Request& Request::with_range(std::uint64_t first, std::optional<std::uint64_t> last) {
  // with_range(0, 499) gives "bytes=0-499" and with_range(500) gives "bytes=500-"; first is not
  // checked against last.
  std::string value = "bytes=" + std::to_string(first) + "-";
  if (last) value += std::to_string(*last);
  headers.set("Range", std::move(value));
  return *this;
}

Request& Request::with_cancel(std::function<bool()> check) {
  cancelled = std::move(check);
  return *this;
}

// Fills the same field as the other overload, so the later call wins.
Request& Request::with_cancel(const CancelFlag& flag) { return with_cancel(flag.check()); }

Request& Request::with_content_coding(ContentCoding coding) {
  content_coding = coding;
  return *this;
}

Request& Request::with_silence(Silence limits) {
  silence = limits;
  return *this;
}

}  // namespace olv::http
