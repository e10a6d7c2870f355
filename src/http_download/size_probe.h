#pragma once

// How big a file is before it is fetched: HEAD, or for presigned object-store
// links (which are signed for GET only) a GET of the first byte.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/client.h"
#include "platform/runtime/cancellation.h"
#include "platform/url/url.h"
#include "src/download_manager/records.h"

namespace olv::http_download {

// True when the URL's query (form-decoded) has a key exactly "X-Amz-Signature".
bool is_aws_presigned_url(const url::Url& url);

// Content-Length as an unsigned decimal number (one leading "+" allowed);
// none when missing, not visible ASCII, not a number or above 64 bits.
std::optional<std::uint64_t> content_length_from_headers(const http::Headers& headers);
// The total after the last "/" of Content-Range, read the same way.
std::optional<std::uint64_t> total_size_from_content_range(const http::Headers& headers);

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*": unknown); none when the header
// is missing or has another form.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> content_range(const http::Headers& headers);

// The probed size of one file. 0 when a HEAD answer carries no length: the
// size is then unknown.
std::expected<std::uint64_t, std::string> probe_size(const http::Client& client, const url::Url& url,
                                                     const runtime::CancellationToken& token = {});

// The sizes of every file in order, probed one after the other; the first
// failure ends the probing.
std::expected<std::vector<std::uint64_t>, std::string> get_total_sizes(
    const http::Client& client, const std::vector<download_manager::HttpDownloadRequest>& requests,
    const runtime::CancellationToken& token = {});

// The probe of a failed file's address: true when it answers 2xx within
// `timeout`.
bool address_answers(const http::Client& client, const url::Url& url, std::chrono::milliseconds timeout,
                     const runtime::CancellationToken& token);

}  // namespace olv::http_download
