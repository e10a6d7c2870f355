/*
 * Builds a Status from the fields that end a response. status_from_fields() first searches for the
 * code, since without one there is no status to fill, and then makes a second pass to decode the
 * message and details and collect the rest as metadata. missing_status() covers the case where
 * that search finds nothing.
 */
#include "olv_dashboard/transport/response_status.h"

#include <charconv>

#include "platform/crypto/base64.h"

namespace olv_dashboard::transport {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Padded or not, as peers differ.
std::string decode_details(std::string_view text) {
  // Padding is added up to a multiple of four: "YWI" becomes "YWI=", which decodes to "ab".
  std::string padded(text);
  while (padded.size() % 4 != 0) padded += '=';
  auto bytes = olv::crypto::base64_decode(padded);
  // Undecodable details are dropped and leave the rest of the status intact.
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string percent_decode_message(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%41" gives 4 * 16 + 1 = 65, 'A'. After a broken
    // escape only the '%' is copied and scanning resumes at the next character, so "%%41" gives
    // "%A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<Status> status_from_fields(const HeaderList& fields) {
  std::optional<std::string_view> code_text;
  for (const auto& [name, value] : fields) {
    if (name == "grpc-status") {
      code_text = value;
      break;
    }
  }
  if (!code_text) return std::nullopt;
  Status status;
  int code = -1;
  const auto [end, ec] = std::from_chars(code_text->data(), code_text->data() + code_text->size(), code);
  // The whole text must be a number from 0 to 16: "", "5x" and "17" are all refused. That status
  // carries no message, details or metadata from the other fields.
  if (ec != std::errc() || end != code_text->data() + code_text->size() || code < 0 || code > 16) {
    status.code = StatusCode::Unknown;
    status.message = "invalid grpc-status: " + std::string(*code_text);
    return status;
  }
  status.code = static_cast<StatusCode>(code);
  for (const auto& [name, value] : fields) {
    // Skips repeats as well, so a second "grpc-status" does not end up in the metadata.
    if (name == "grpc-status") continue;
    if (name == "grpc-message") {
      status.message = percent_decode_message(value);
    } else if (name == "grpc-status-details-bin") {
      status.details = decode_details(value);
    } else {
      status.metadata.emplace_back(name, value);
    }
  }
  return status;
}

Status missing_status(unsigned http_status) {
  if (http_status == 200) {
    return Status{StatusCode::Unknown,
                  "protocol error: missing grpc-status trailer, stream was terminated without a final status "
                  "(possible truncation by a proxy or load balancer)",
                  {},
                  {}};
  }
  StatusCode code = StatusCode::Unknown;
  switch (http_status) {
    case 400: code = StatusCode::Internal; break;
    case 401: code = StatusCode::Unauthenticated; break;
    case 403: code = StatusCode::PermissionDenied; break;
    case 404: code = StatusCode::Unimplemented; break;
    case 429:
    case 502:
    case 503:
    case 504: code = StatusCode::Unavailable; break;
    // Unlisted codes, such as 500, stay Unknown.
    default: break;
  }
  return Status{code, "grpc-status header missing, mapped from HTTP status code " + std::to_string(http_status), {}, {}};
}

}  // namespace olv_dashboard::transport
