#pragma once

#include <cstdint>

namespace olv::objects {

// Whole seconds since 1970-01-01 00:00:00 UTC by the wall clock (the fraction
// dropped); 0 while the clock reads a time before the epoch.
std::uint64_t get_unix_time();

}  // namespace olv::objects
