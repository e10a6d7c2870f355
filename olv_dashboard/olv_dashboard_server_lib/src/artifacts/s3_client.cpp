/*
 * Turns each store operation into one signed HTTP request, and the answer into a value or an
 * S3Error. A call passes through address(), which settles host and encoded path, and
 * signed_request(), which signs them and allots the time left; then send() or, where a response
 * header or a special status matters, a direct client call carries it out. Presigning uses the
 * address and a signature but sends nothing. The calls change no member; what ties them together
 * is the deadline, so time spent in one request shortens the next, and once it has passed
 * signed_request() refuses.
 */
#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/s3_client.h"

#include <algorithm>
#include <charconv>

#include "platform/crypto/hex.h"
#include "platform/crypto/sha256.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace olv::dashboard_server::artifacts {

namespace {

// The unexpected value converts to an S3Result of any type. Status 0 stands for a failure that is
// not tied to an HTTP status.
std::unexpected<S3Error> s3_fail(S3ErrorKind kind, std::string debug, int status = 0, std::string code = {}) {
  return std::unexpected(S3Error{kind, std::move(debug), status, std::move(code)});
}

// One pass only, so decoded text is never decoded again: "&amp;lt;" gives "&lt;", not "<". Any "&"
// that starts none of the five names, a numeric reference included, is kept as it is.
std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool matched = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        // The loop's own ++i steps over the entity's last character: "&lt;" found at 4 sets i to
        // 7, and reading goes on at 8.
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += '&';
  }
  return out;
}

// Meant for element text, where the quotes around an ETag may stand unescaped; an attribute value
// would need them escaped too.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The text of the first <tag> element of a small XML answer.
std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
  // The opening tag must match exactly, so an element with attributes or a namespace prefix is not
  // found. An empty element gives an empty string, while a missing or unclosed one gives none;
  // callers treat the two separately.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = xml.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return xml_unescape(xml.substr(start + open.size(), end - start - open.size()));
}

// Is the answer an S3 error document (<Error> as its root)?
bool is_error_document(std::string_view xml) {
  // Steps over the XML declaration and the like: in "<?xml version="1.0"?><Error>" the first "<"
  // is skipped and the second is tested. The test includes the ">" or space after the name, so
  // that a longer name such as "<Errors>" does not match.
  auto pos = xml.find('<');
  while (pos != std::string_view::npos && (xml.substr(pos).starts_with("<?") || xml.substr(pos).starts_with("<!"))) {
    pos = xml.find('<', pos + 1);
  }
  return pos != std::string_view::npos && (xml.substr(pos).starts_with("<Error>") || xml.substr(pos).starts_with("<Error "));
}

// The store's own words on a failed call: code and message only (an error
// document may also echo the access key id, which must not travel on).
S3Error service_error(int status, std::string_view body) {
  // For a 403 whose body has the code AccessDenied and the message "Access Denied", debug reads
  // "service error: HTTP 403 AccessDenied: Access Denied". Without a readable body, as after a
  // HEAD, only the status remains.
  S3Error error{S3ErrorKind::service, {}, status, xml_text(body, "Code").value_or("")};
  error.debug = "service error: HTTP " + std::to_string(status);
  if (!error.code.empty()) error.debug += " " + error.code;
  if (auto message = xml_text(body, "Message"); message && !message->empty()) error.debug += ": " + *message;
  return error;
}

S3Error transport_error(const http::Error& e) {
  using http::ErrorKind;
  S3ErrorKind kind = S3ErrorKind::dispatch;
  // Kinds not listed here keep the initial value, dispatch.
  switch (e.kind) {
    case ErrorKind::invalid_url:
    case ErrorKind::unsupported_protocol:
      kind = S3ErrorKind::construction;
      break;
    case ErrorKind::timeout:
      kind = S3ErrorKind::timeout;
      break;
    case ErrorKind::protocol:
      kind = S3ErrorKind::response;
      break;
    default:
      break;
  }
  // A temporary error of the same kind supplies the fixed text, so debug begins with the very
  // words text() will give.
  return S3Error{kind, std::string(S3Error{kind, {}, 0, {}}.text()) + ": " + e.message, 0, {}};
}

std::string sha256_hex(std::string_view body) { return crypto::to_hex(crypto::sha256(body)); }

}  // namespace

// The switch has no default, which lets a compiler warn when a new kind lacks a text; the last
// return serves a value outside the enum.
std::string_view S3Error::text() const {
  switch (kind) {
    case S3ErrorKind::construction: return "failed to construct request";
    case S3ErrorKind::timeout: return "request has timed out";
    case S3ErrorKind::dispatch: return "dispatch failure";
    case S3ErrorKind::response: return "response error";
    case S3ErrorKind::service: return "service error";
  }
  return "dispatch failure";
}

namespace {
std::string endpoint_of(const S3ClientConfig& config) {
  return config.endpoint ? *config.endpoint : "https://s3." + config.region + ".amazonaws.com";
}
}  // namespace

std::string S3Client::store_address() const {
  const std::string endpoint = endpoint_of(config_);
  auto parsed = url::parse(endpoint);
  // This method has no way to fail, so an endpoint that does not parse comes back as written; the
  // error shows up when address() parses it for a request.
  if (!parsed) return endpoint;
  return parsed->scheme() + "://" + parsed->host();
}

// Refuses a bad configuration as a construction error before anything is signed. The path it
// returns is used both for signing and in the URL, so the two cannot drift apart.
S3Result<S3Client::Address> S3Client::address(std::string_view bucket, std::string_view key) const {
  if (config_.region.empty()) return s3_fail(S3ErrorKind::construction, "failed to construct request: no region");
  if (bucket.empty()) return s3_fail(S3ErrorKind::construction, "failed to construct request: no bucket");
  const std::string endpoint = endpoint_of(config_);
  auto parsed = url::parse(endpoint);
  if (!parsed) {
    return s3_fail(S3ErrorKind::construction,
                   "failed to construct request: endpoint is not a URL: " + std::string(parsed.error().message()));
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return s3_fail(S3ErrorKind::construction, "failed to construct request: endpoint scheme is not http or https");
  }
  // Trailing "/" go because each branch below adds its own: an endpoint path "/" becomes empty and
  // "/s3/" becomes "/s3".
  std::string base_path = parsed->pathname();
  while (base_path.ends_with('/')) base_path.pop_back();
  Address out;
  const std::string host = parsed->host();
  if (config_.path_style) {
    out.host = host;
    out.path = base_path + "/" + sigv4::uri_encode(bucket, false);
    // An empty key means the bucket itself, and then no "/" follows the bucket name.
    if (!key.empty()) out.path += "/" + sigv4::uri_encode(key, true);
  } else {
    out.host = std::string(bucket) + "." + host;
    out.path = base_path + "/" + sigv4::uri_encode(key, true);
  }
  out.origin = parsed->scheme() + "://" + out.host;
  return out;
}

// Builds the request in the order the signature demands: body hash, headers, then the
// Authorization header over all of them. Whatever is signed must reach the store unchanged, or the
// store computes another signature and refuses the call.
S3Result<http::Request> S3Client::signed_request(std::string method, std::string_view bucket, std::string_view key,
                                                 sigv4::Pairs query, std::string body,
                                                 const sigv4::Pairs& extra_headers, sigv4::Clock now) const {
  auto where = address(bucket, key);
  if (!where) return std::unexpected(where.error());
  // The body is hashed here, before it is moved into the request; an empty body gets a hash as
  // well.
  sigv4::Request signing{method, where->path, std::move(query), {}, sha256_hex(body)};
  signing.headers.emplace_back("host", where->host);
  signing.headers.emplace_back("x-amz-content-sha256", signing.payload_hash);
  signing.headers.emplace_back("x-amz-date", sigv4::amz_date(now));
  // Extra headers join the list before signing, so the signature covers them; one added to the
  // finished request would not be covered.
  for (const auto& header : extra_headers) signing.headers.push_back(header);

  http::Request request;
  request.method = std::move(method);
  request.url = where->origin + where->path;
  // The query is sent in the canonical form, with the order and encoding that the signature is
  // computed over.
  if (const std::string q = sigv4::canonical_query(signing.query); !q.empty()) request.url += "?" + q;
  for (const auto& [name, value] : signing.headers) {
    // The host is signed but not added as a header here, since the URL's origin already carries
    // the same value.
    if (name != "host") request.headers.add(name, value);
  }
  request.headers.add("Authorization",
                      sigv4::authorization(config_.credentials, {config_.region, "s3"}, signing, now));
  request.body = std::move(body);
  // A key may hold segments such as "..", and a client that tidied them would send another path
  // than the signed one. A followed redirect would likewise take the request to an address the
  // signature was not made for.
  request.path_as_is = true;
  request.follow_redirects = false;
  // The steady clock keeps the remaining time right when the wall clock is set. The cast drops
  // fractions, so less than 1 ms left counts as 0 and is refused below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds(0)) {
    return s3_fail(S3ErrorKind::timeout, "request has timed out: the storage operation's time ran out");
  }
  // Connecting may not outlast the whole: with a connect limit of 10 s and 4 s left, both limits
  // are 4 s.
  request.connect_timeout = std::min(config_.connect_timeout, left);
  request.timeout = left;
  request.connect_to = config_.connect_to;
  return request;
}

// The HTTP client is made on first use and shared by all S3Client objects. read_body affects
// successful answers only; a failed answer's body is always searched for the store's code and
// message.
S3Result<std::string> S3Client::send(const http::Request& request, bool read_body) const {
  static const http::Client client;
  auto response = client.send(request);
  if (!response) return std::unexpected(transport_error(response.error()));
  if (!response->ok()) return std::unexpected(service_error(response->status, response->body));
  if (!read_body) return std::string();
  return std::move(response->body);
}

namespace {
// Signature Version 4 timestamps have whole seconds, so fractions are dropped.
sigv4::Clock clock_now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }
}  // namespace

// The empty key makes address() point at the bucket. A HEAD answer has no body, so a refusal
// carries its status but no store code.
S3Result<void> S3Client::head_bucket(std::string_view bucket) const {
  auto request = signed_request("HEAD", bucket, "", {}, {}, {}, clock_now());
  if (!request) return std::unexpected(request.error());
  if (auto sent = send(*request, false); !sent) return std::unexpected(sent.error());
  return {};
}

S3Result<void> S3Client::create_bucket(std::string_view bucket) const {
  auto request = signed_request("PUT", bucket, "", {}, {}, {}, clock_now());
  if (!request) return std::unexpected(request.error());
  if (auto sent = send(*request, false); !sent) return std::unexpected(sent.error());
  return {};
}

S3Result<std::optional<std::string>> S3Client::create_multipart_upload(
    std::string_view bucket, std::string_view key, const std::optional<std::string>& content_type) const {
  sigv4::Pairs extra;
  if (content_type) extra.emplace_back("content-type", *content_type);
  // "uploads" is a flag in the query and has no value of its own.
  auto request = signed_request("POST", bucket, key, {{"uploads", ""}}, {}, extra, clock_now());
  if (!request) return std::unexpected(request.error());
  auto body = send(*request, true);
  if (!body) return std::unexpected(body.error());
  auto upload_id = xml_text(*body, "UploadId");
  // An empty id could not name an upload in later calls, so it counts as absent.
  if (upload_id && upload_id->empty()) upload_id.reset();
  return upload_id;
}

S3Result<std::optional<std::string>> S3Client::upload_part(std::string_view bucket, std::string_view key,
                                                           std::string_view upload_id, std::int32_t part_number,
                                                           std::string body) const {
  auto request = signed_request("PUT", bucket, key,
                                {{"partNumber", std::to_string(part_number)}, {"uploadId", std::string(upload_id)}},
                                std::move(body), {}, clock_now());
  if (!request) return std::unexpected(request.error());
  // Sent directly, not through send(), because the result is in a response header and send() hands
  // back only the body.
  static const http::Client client;
  auto response = client.send(*request);
  if (!response) return std::unexpected(transport_error(response.error()));
  if (!response->ok()) return std::unexpected(service_error(response->status, response->body));
  auto etag = response->headers.get("ETag");
  if (etag && etag->empty()) etag.reset();
  return etag;
}

S3Result<void> S3Client::complete_multipart_upload(std::string_view bucket, std::string_view key,
                                                   std::string_view upload_id,
                                                   const std::vector<CompletedPart>& parts) const {
  // The parts are written in the order given, and S3 expects them ascending by part number, so the
  // caller must pass them sorted.
  std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& part : parts) {
    xml += "<Part><ETag>" + xml_escape(part.etag) + "</ETag><PartNumber>" + std::to_string(part.part_number) +
           "</PartNumber></Part>";
  }
  xml += "</CompleteMultipartUpload>";
  auto request = signed_request("POST", bucket, key, {{"uploadId", std::string(upload_id)}}, std::move(xml),
                                {{"content-type", "application/xml"}}, clock_now());
  if (!request) return std::unexpected(request.error());
  // The body has to be read even on success, for the check that follows.
  auto body = send(*request, true);
  if (!body) return std::unexpected(body.error());
  // The store may answer 200 and report the failure in the body.
  if (is_error_document(*body)) return std::unexpected(service_error(200, *body));
  return {};
}

S3Result<void> S3Client::abort_multipart_upload(std::string_view bucket, std::string_view key,
                                                std::string_view upload_id) const {
  auto request = signed_request("DELETE", bucket, key, {{"uploadId", std::string(upload_id)}}, {}, {}, clock_now());
  if (!request) return std::unexpected(request.error());
  auto sent = send(*request, false);
  // A 404 counts as done, so an abort can be repeated. Other statuses, and failures without any
  // answer, are still reported.
  if (!sent && !(sent.error().kind == S3ErrorKind::service && sent.error().http_status == 404)) {
    return std::unexpected(sent.error());
  }
  return {};
}

S3Result<std::optional<std::uint64_t>> S3Client::head_object(std::string_view bucket, std::string_view key) const {
  auto request = signed_request("HEAD", bucket, key, {}, {}, {}, clock_now());
  if (!request) return std::unexpected(request.error());
  static const http::Client client;
  auto response = client.send(*request);
  if (!response) return std::unexpected(transport_error(response.error()));
  // Tested before ok(), which would make it an error. A missing bucket answers 404 too, and a HEAD
  // has no body to tell the two apart, so both give none.
  if (response->status == 404) return std::optional<std::uint64_t>();
  if (!response->ok()) return std::unexpected(service_error(response->status, response->body));
  const auto length = response->headers.get("Content-Length");
  std::uint64_t size = 0;
  const char* end = length ? length->data() + length->size() : nullptr;
  // The number must fill the whole header: "123" is read, "12x" stops at the "x" and is refused.
  // The first two tests keep from_chars from running without a value.
  if (!length || length->empty() || std::from_chars(length->data(), end, size).ptr != end) {
    return s3_fail(S3ErrorKind::response, "response error: HEAD answered without a Content-Length");
  }
  return std::optional<std::uint64_t>(size);
}

// Unlike the abort above, a 404 is reported here as a service error.
S3Result<void> S3Client::delete_object(std::string_view bucket, std::string_view key) const {
  auto request = signed_request("DELETE", bucket, key, {}, {}, {}, clock_now());
  if (!request) return std::unexpected(request.error());
  if (auto sent = send(*request, false); !sent) return std::unexpected(sent.error());
  return {};
}

// The link's age counts from the `now` passed in, and the client's deadline plays no part. Host is
// the only signed header, because whoever opens the link, such as a browser, sends no others that
// could be known in advance.
S3Result<std::string> S3Client::presign_get_object(std::string_view bucket, std::string_view key,
                                                   std::chrono::seconds expires, sigv4::Clock now) const {
  auto where = address(bucket, key);
  if (!where) return std::unexpected(where.error());
  sigv4::Request signing{"GET", where->path, {}, {{"host", where->host}}, {}};
  return where->origin + where->path + "?" +
         sigv4::presigned_query(config_.credentials, {config_.region, "s3"}, std::move(signing), now, expires);
}

}  // namespace olv::dashboard_server::artifacts
