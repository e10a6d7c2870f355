// The "grpc-timeout" request header: 1 to 8 digits and a unit (H, M, S, m,
// u, n). The server bounds a call by it, from routing to the response
// headers; a value that does not parse is ignored.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace olv_dashboard::transport {

std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value);

}  // namespace olv_dashboard::transport
