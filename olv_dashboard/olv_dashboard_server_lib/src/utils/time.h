#pragma once

#include <cstdint>

namespace olv::dashboard_server::utils {

// Whole seconds since the Unix epoch (UTC); a clock set before 1970 reads 0.
std::uint64_t get_unix_time();

}  // namespace olv::dashboard_server::utils
