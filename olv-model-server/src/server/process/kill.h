#pragma once

#include <cstdint>
#include <expected>

#include "olv-model-server/src/server/process/error.h"

namespace olv::model_server {

// SIGTERM to the process; a process that no longer exists counts as success.
std::expected<void, ProcessError> kill_pid(std::uint32_t pid);

}  // namespace olv::model_server
