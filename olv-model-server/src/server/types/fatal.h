#pragma once

#include <string_view>

namespace olv::model_server {

// A broken invariant: writes the message to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace olv::model_server
