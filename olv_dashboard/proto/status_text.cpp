/*
 * Renders a status as one line of text: the code's fixed description first, then the message and
 * the source when they are not empty. An Internal status with no message and the source "login"
 * gives "code: 'Internal error', source: login".
 */
#include "olv_dashboard/proto/status_text.h"

#include "platform/json/format.h"

namespace olv_dashboard {

std::string_view code_description(StatusCode code) {
  // There is no default label, so a compiler can warn when an enumerator is added without a
  // description. The views point at string literals and stay valid for the whole run.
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
  // Reached only by a value outside the enumerators, such as 17 cast to StatusCode.
  return "Unknown error";
}

std::string status_text(const Status& status, std::string_view source) {
  std::string out = "code: '";
  out += code_description(status.code);
  out += '\'';
  if (!status.message.empty()) {
    out += ", message: ";
    // Only the message is quoted; the source is appended as it stands.
    out += olv::json::debug_quoted(status.message);
  }
  if (!source.empty()) {
    out += ", source: ";
    out += source;
  }
  return out;
}

}  // namespace olv_dashboard
