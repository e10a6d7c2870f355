#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "olv-model-server/src/server/types/io_error.h"

namespace olv::model_server {

// A failure of a request to the local server.
struct ClientError {
  enum class Kind { io, timeout, serialization, remote, setup };

  Kind kind = Kind::io;
  IoError io;                          // io
  std::chrono::nanoseconds duration{};  // timeout
  std::string message;                 // serialization: the JSON error; remote: the message; setup: the reason
  std::uint16_t code = 0;              // remote

  static ClientError from_io(IoError error);
  static ClientError timeout_after(std::chrono::nanoseconds duration);
  static ClientError serialization(std::string error);
  static ClientError remote(std::uint16_t code, std::string message);
  static ClientError setup(std::string reason);

  std::string to_string() const;
  std::optional<IoError> cause() const;
};

}  // namespace olv::model_server
