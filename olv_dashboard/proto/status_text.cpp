#include "olv_dashboard/proto/status_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace olv_dashboard {

namespace {

bool prints(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::int32_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  bool first = true;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;  // a byte that is no UTF-8
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        // A combining mark first would attach to the opening quote.
        if (!prints(c) || (first && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else if (c == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(start, i - start));
        }
    }
    first = false;
  }
  out += '"';
}

}  // namespace

std::string_view code_description(StatusCode code) {
  switch (code) {
    case StatusCode::Ok: return "The operation completed successfully";
    case StatusCode::Cancelled: return "The operation was cancelled";
    case StatusCode::Unknown: return "Unknown error";
    case StatusCode::InvalidArgument: return "Client specified an invalid argument";
    case StatusCode::DeadlineExceeded: return "Deadline expired before operation could complete";
    case StatusCode::NotFound: return "Some requested entity was not found";
    case StatusCode::AlreadyExists: return "Some entity that we attempted to create already exists";
    case StatusCode::PermissionDenied: return "The caller does not have permission to execute the specified operation";
    case StatusCode::ResourceExhausted: return "Some resource has been exhausted";
    case StatusCode::FailedPrecondition: return "The system is not in a state required for the operation's execution";
    case StatusCode::Aborted: return "The operation was aborted";
    case StatusCode::OutOfRange: return "Operation was attempted past the valid range";
    case StatusCode::Unimplemented: return "Operation is not implemented or not supported";
    case StatusCode::Internal: return "Internal error";
    case StatusCode::Unavailable: return "The service is currently unavailable";
    case StatusCode::DataLoss: return "Unrecoverable data loss or corruption";
    case StatusCode::Unauthenticated: return "The request does not have valid authentication credentials";
  }
  return "Unknown error";
}

std::string status_text(const Status& status, std::string_view source) {
  std::string out = "code: '";
  out += code_description(status.code);
  out += '\'';
  if (!status.message.empty()) {
    out += ", message: ";
    append_quoted(out, status.message);
  }
  if (!source.empty()) {
    out += ", source: ";
    out += source;
  }
  return out;
}

}  // namespace olv_dashboard
