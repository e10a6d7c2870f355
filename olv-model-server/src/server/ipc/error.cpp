/*
 * Builds the errors of requests to the local server and turns them into text. Each factory sets
 * the kind and just the fields that belong to it, leaving the others at their defaults, so readers
 * must look at the kind first, as to_string and cause do.
 */
#include "olv-model-server/src/server/ipc/error.h"

#include "olv-model-server/src/server/types/duration.h"

namespace olv::model_server {

ClientError ClientError::from_io(IoError error) {
  ClientError e;
  e.kind = Kind::io;
  e.io = std::move(error);
  return e;
}

ClientError ClientError::timeout_after(std::chrono::nanoseconds duration) {
  ClientError e;
  e.kind = Kind::timeout;
  e.duration = duration;
  return e;
}

ClientError ClientError::serialization(std::string error) {
  ClientError e;
  e.kind = Kind::serialization;
  e.message = std::move(error);
  return e;
}

ClientError ClientError::remote(std::uint16_t code, std::string message) {
  ClientError e;
  e.kind = Kind::remote;
  e.code = code;
  e.message = std::move(message);
  return e;
}

ClientError ClientError::setup(std::string reason) {
  ClientError e;
  e.kind = Kind::setup;
  e.message = std::move(reason);
  return e;
}

std::string ClientError::to_string() const {
  switch (kind) {
    case Kind::io: return "I/O error: " + io.to_string();
    case Kind::timeout: return "timed out after " + duration_debug(duration);
    case Kind::serialization: return "serialization error: " + message;
    // A 503 built by HttpClient::send reads "remote error 503: HTTP 503".
    case Kind::remote: return "remote error " + std::to_string(code) + ": " + message;
    case Kind::setup: return "client setup error: " + message;
  }
  // Reached only by a value outside the enumerators, since the switch handles all five.
  return {};
}

std::optional<IoError> ClientError::cause() const {
  if (kind == Kind::io) return io;
  // No I/O error is stored for this kind, so one is made from the decoding message.
  if (kind == Kind::serialization) return IoError::of_kind(IoKind::invalid_data, message);
  return std::nullopt;
}

}  // namespace olv::model_server
