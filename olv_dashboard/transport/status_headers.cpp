/*
 * Turns a Status into the header fields that carry it over HTTP/2, and an HTTP/2 reset code into a
 * Status. append_status_fields does the shared work for headers and trailers: it adds to the
 * caller's list and runs the message and details through the two encoders. debug_text takes a
 * separate path, producing text to read rather than fields to send. Nothing is kept between calls.
 */
#include "olv_dashboard/transport/status_headers.h"

#include <nghttp2/nghttp2.h>
#include <openssl/evp.h>

#include "olv_dashboard/proto/text_form.h"

namespace olv_dashboard::transport {
namespace {

bool must_escape(std::uint8_t b) {
  if (b < 0x20 || b >= 0x7F) return true;
  switch (b) {
    case ' ':
    case '"':
    case '#':
    // The escape sign itself has to be escaped, or a literal "%41" in a message would decode as
    // "A".
    case '%':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}': return true;
    default: return false;
  }
}

}  // namespace

std::string percent_encode_message(std::string_view message) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    // Plain char may be signed; without the cast, bytes from 0x80 could turn negative and index
    // outside kHex. The UTF-8 pair C3 A9 comes out as "%C3%A9".
    const auto b = static_cast<std::uint8_t>(c);
    if (must_escape(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string base64_unpadded(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8, and
  // stripping "==" leaves 6. EVP_EncodeBlock also writes a closing NUL, which lands on the
  // string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

void append_status_fields(HeaderList& out, const Status& status) {
  for (const auto& [name, value] : status.metadata) {
    // Entries that stay keep their order, and repeated names are not merged.
    if (!is_reserved_response_header(name)) out.emplace_back(name, value);
  }
  // Written for Ok too, as the decimal number of the code.
  out.emplace_back("grpc-status", std::to_string(static_cast<int>(status.code)));
  // Escaping keeps line breaks, which a field value cannot carry, out of the header: a newline
  // becomes "%0A".
  if (!status.message.empty()) out.emplace_back("grpc-message", percent_encode_message(status.message));
  if (!status.details.empty()) out.emplace_back("grpc-status-details-bin", base64_unpadded(status.details));
}

HeaderList status_response_headers(const Status& status) {
  HeaderList out;
  out.reserve(status.metadata.size() + 3);
  out.emplace_back("content-type", std::string(kGrpcContentType));
  append_status_fields(out, status);
  return out;
}

HeaderList status_trailers(const Status& status) {
  HeaderList out;
  append_status_fields(out, status);
  return out;
}

HeaderList reply_headers(const Metadata& metadata) {
  HeaderList out;
  out.reserve(metadata.size() + 1);
  for (const auto& [name, value] : metadata.entries()) {
    if (!is_reserved_response_header(name)) out.emplace_back(name, value);
  }
  out.emplace_back("content-type", std::string(kGrpcContentType));
  return out;
}

Status status_from_h2_error(std::uint32_t error_code) {
  StatusCode code = StatusCode::Unknown;
  switch (error_code) {
    case NGHTTP2_CANCEL: code = StatusCode::Cancelled; break;
    case NGHTTP2_REFUSED_STREAM: code = StatusCode::Unavailable; break;
    case NGHTTP2_ENHANCE_YOUR_CALM: code = StatusCode::ResourceExhausted; break;
    case NGHTTP2_INADEQUATE_SECURITY: code = StatusCode::PermissionDenied; break;
    // Even NO_ERROR counts as a failure here, since the stream was reset.
    case NGHTTP2_NO_ERROR:
    case NGHTTP2_PROTOCOL_ERROR:
    case NGHTTP2_INTERNAL_ERROR:
    case NGHTTP2_FLOW_CONTROL_ERROR:
    case NGHTTP2_SETTINGS_TIMEOUT:
    case NGHTTP2_COMPRESSION_ERROR:
    case NGHTTP2_CONNECT_ERROR: code = StatusCode::Internal; break;
    // Reached by codes not listed above, such as STREAM_CLOSED, and by numbers HTTP/2 does not
    // define.
    default: code = StatusCode::Unknown; break;
  }
  return Status{code,
                std::string("h2 protocol error: stream reset by peer: ") +
                    nghttp2_http2_strerror(error_code),
                {},
                {}};
}

std::string_view code_name(StatusCode code) {
  switch (code) {
    case StatusCode::Ok: return "Ok";
    case StatusCode::Cancelled: return "Cancelled";
    case StatusCode::Unknown: return "Unknown";
    case StatusCode::InvalidArgument: return "InvalidArgument";
    case StatusCode::DeadlineExceeded: return "DeadlineExceeded";
    case StatusCode::NotFound: return "NotFound";
    case StatusCode::AlreadyExists: return "AlreadyExists";
    case StatusCode::PermissionDenied: return "PermissionDenied";
    case StatusCode::ResourceExhausted: return "ResourceExhausted";
    case StatusCode::FailedPrecondition: return "FailedPrecondition";
    case StatusCode::Aborted: return "Aborted";
    case StatusCode::OutOfRange: return "OutOfRange";
    case StatusCode::Unimplemented: return "Unimplemented";
    case StatusCode::Internal: return "Internal";
    case StatusCode::Unavailable: return "Unavailable";
    case StatusCode::DataLoss: return "DataLoss";
    case StatusCode::Unauthenticated: return "Unauthenticated";
  }
  // Reached only by a value outside the enumerators, which a cast from an integer can produce.
  return "Unknown";
}

std::string debug_text(const Status& status) {
  std::string out = "Status { code: ";
  out += code_name(status.code);
  out += ", message: ";
  text::append_quoted(out, status.message);
  if (!status.details.empty()) {
    out += ", details: ";
    text::append_byte_list(out, std::vector<std::uint8_t>(status.details.begin(), status.details.end()));
  }
  out += ", metadata: {";
  bool first = true;
  for (const auto& [name, value] : status.metadata) {
    out += first ? " " : ", ";
    first = false;
    text::append_quoted(out, name);
    out += ": ";
    text::append_quoted(out, value);
  }
  // `first` is still true when there was no metadata, giving "metadata: {} }"; otherwise a blank
  // precedes the braces.
  out += first ? "} }" : " } }";
  return out;
}

}  // namespace olv_dashboard::transport
