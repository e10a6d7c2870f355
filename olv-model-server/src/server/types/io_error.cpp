/*
 * Builds I/O errors from errno or from a bare kind, and turns them into text.
 */
#include "olv-model-server/src/server/types/io_error.h"

#include <cerrno>
#include <cstring>

namespace olv::model_server {

IoError IoError::from_errno(int error) {
  IoKind kind = IoKind::os;
  // Codes without a kind of their own stay IoKind::os; the number is kept in each case for the
  // message.
  switch (error) {
    case ENOENT: kind = IoKind::not_found; break;
    case EACCES:
    case EPERM: kind = IoKind::permission_denied; break;
    case ENOTDIR: kind = IoKind::not_a_directory; break;
    case EWOULDBLOCK: kind = IoKind::would_block; break;
    default: break;
  }
  return IoError{kind, error, {}};
}

IoError IoError::of_kind(IoKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

std::string IoError::to_string() const {
  // Own text wins over the errno text, which wins over the kind: from_errno(ENOENT) prints the
  // system's message with its number, of_kind(not_found) prints "entity not found".
  if (!message.empty()) return message;
  if (os_error != 0) return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
  switch (kind) {
    case IoKind::not_found: return "entity not found";
    case IoKind::permission_denied: return "permission denied";
    case IoKind::not_a_directory: return "not a directory";
    case IoKind::invalid_input: return "invalid input parameter";
    case IoKind::invalid_data: return "invalid data";
    case IoKind::would_block: return "operation would block";
    case IoKind::timed_out: return "timed out";
    // Without an errno or own text, these kinds have nothing more specific to say.
    case IoKind::os:
    case IoKind::other: break;
  }
  return "other error";
}

}  // namespace olv::model_server
