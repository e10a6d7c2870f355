#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "olv-model-server/src/server/types/io_error.h"

namespace olv::model_server {

// Why no port could be reserved: the bind failed, or the bound address could
// not be read.
struct PortError {
  enum class Stage { bind, local_address };
  Stage stage;
  IoError error;
};

// Binds a TCP listener on 127.0.0.1 port 0, reads the port the system
// assigned and closes the listener again.
std::expected<std::uint16_t, PortError> reserve_loopback_port();

}  // namespace olv::model_server
