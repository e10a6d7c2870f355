#pragma once

// A small client for the S3-compatible store: the nine calls the artifact
// storage needs, signed with Signature Version 4, over platform/http. Every
// call blocks its caller; a client holds no connection of its own. A client
// serves one storage operation: all its requests together end by one
// deadline, counted from the client's making.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "olv_dashboard/olv_dashboard_server_lib/src/artifacts/sigv4.h"
#include "platform/http/request.h"

namespace olv::dashboard_server::artifacts {

struct S3ClientConfig {
  sigv4::Credentials credentials;
  std::string region;
  // A custom endpoint URL; none means the region's public endpoint.
  std::optional<std::string> endpoint;
  // The bucket in the path instead of the host name.
  bool path_style = false;
  std::chrono::milliseconds connect_timeout{10'000};
  // Every request of the client has ended by then ("request has timed out").
  std::chrono::milliseconds total_timeout{30'000};
  // Connect-to entries for tests that reach a virtual-hosted name on loopback.
  std::vector<std::string> connect_to;
};

// Why a call failed, in five kinds with fixed short texts; `debug` describes
// it in detail (never a credential).
enum class S3ErrorKind { construction, timeout, dispatch, response, service };
struct S3Error {
  S3ErrorKind kind = S3ErrorKind::dispatch;
  std::string debug;
  int http_status = 0;
  std::string code;  // the store's error code, when it sent one
  // "failed to construct request", "request has timed out", "dispatch
  // failure", "response error" or "service error".
  std::string_view text() const;
};

template <class T>
using S3Result = std::expected<T, S3Error>;

struct CompletedPart {
  std::int32_t part_number = 0;
  std::string etag;
};

class S3Client {
 public:
  explicit S3Client(S3ClientConfig config)
      : config_(std::move(config)), deadline_(std::chrono::steady_clock::now() + config_.total_timeout) {}

  // The scheme, host and port the client's requests go to, whatever the
  // bucket: the custom endpoint's, or the region's public endpoint's.
  std::string store_address() const;

  S3Result<void> head_bucket(std::string_view bucket) const;
  // No location constraint and no other settings.
  S3Result<void> create_bucket(std::string_view bucket) const;
  // The UploadId; none when the answer carries none. The content type is sent
  // as given when present.
  S3Result<std::optional<std::string>> create_multipart_upload(std::string_view bucket, std::string_view key,
                                                               const std::optional<std::string>& content_type) const;
  // The ETag as received; none when the answer carries none.
  S3Result<std::optional<std::string>> upload_part(std::string_view bucket, std::string_view key,
                                                   std::string_view upload_id, std::int32_t part_number,
                                                   std::string body) const;
  // A 200 answer whose body is an <Error> document is a failure too.
  S3Result<void> complete_multipart_upload(std::string_view bucket, std::string_view key, std::string_view upload_id,
                                           const std::vector<CompletedPart>& parts) const;
  // Drops an open upload and its parts; an upload already gone is no failure.
  S3Result<void> abort_multipart_upload(std::string_view bucket, std::string_view key,
                                        std::string_view upload_id) const;
  // The object's size (its Content-Length); none when there is no such key.
  S3Result<std::optional<std::uint64_t>> head_object(std::string_view bucket, std::string_view key) const;
  // A missing key is no failure.
  S3Result<void> delete_object(std::string_view bucket, std::string_view key) const;
  // A GetObject link valid for `expires` from `now`; nothing is sent.
  S3Result<std::string> presign_get_object(std::string_view bucket, std::string_view key,
                                           std::chrono::seconds expires, sigv4::Clock now) const;

  // The signed request of one call, as it would be sent at `now`.
  S3Result<http::Request> signed_request(std::string method, std::string_view bucket, std::string_view key,
                                         sigv4::Pairs query, std::string body, const sigv4::Pairs& extra_headers,
                                         sigv4::Clock now) const;

 private:
  struct Address {
    std::string origin;  // scheme://host[:port]
    std::string host;    // host[:port] as sent in Host
    std::string path;    // encoded, byte for byte
  };
  S3Result<Address> address(std::string_view bucket, std::string_view key) const;
  S3Result<std::string> send(const http::Request& request, bool read_body) const;

  S3ClientConfig config_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace olv::dashboard_server::artifacts
