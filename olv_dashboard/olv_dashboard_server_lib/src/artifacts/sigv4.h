#pragma once

// Signature Version 4 for the S3-compatible store: request headers for the
// calls we send, and query-string presigning for download links. Pure
// functions of their inputs and a given clock, so they can be compared with an
// independent signer byte for byte.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olv::dashboard_server::artifacts::sigv4 {

using Clock = std::chrono::sys_seconds;
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
};

// Scope of every signature: region and service ("s3").
struct Scope {
  std::string region;
  std::string service = "s3";
};

// The parts of a request that the signature covers. `canonical_uri` is the
// path as sent (already encoded, kept byte for byte: "//" and ".." included);
// `query` holds raw names and values; `headers` lower-case names with their
// values (host among them).
struct Request {
  std::string method;
  std::string canonical_uri;
  Pairs query;
  Pairs headers;
  std::string payload_hash;
};

// Percent-encoding of SigV4: A-Z a-z 0-9 - . _ ~ stay (and "/" when
// keep_slash), every other byte becomes %XX in upper case.
std::string uri_encode(std::string_view text, bool keep_slash);
// "20240101T000000Z" and "20240101".
std::string amz_date(Clock time);
std::string date_stamp(Clock time);
// Names and values encoded, sorted by name then value, joined by "&".
std::string canonical_query(const Pairs& query);
std::string canonical_request(const Request& request);
std::string signed_headers(const Request& request);
std::string string_to_sign(const Request& request, const Scope& scope, Clock time);
// Lower-case hex signature.
std::string signature(const Credentials& credentials, const Scope& scope, Clock time, std::string_view to_sign);

// The Authorization header value for a request whose headers already carry
// x-amz-date and x-amz-content-sha256.
std::string authorization(const Credentials& credentials, const Scope& scope, const Request& request, Clock time);

// The query string of a presigned request (without "?"): the request's own
// query, the X-Amz-* parameters and last X-Amz-Signature. Only "host" is signed
// and the payload is unsigned.
std::string presigned_query(const Credentials& credentials, const Scope& scope, Request request, Clock time,
                            std::chrono::seconds expires);

}  // namespace olv::dashboard_server::artifacts::sigv4
