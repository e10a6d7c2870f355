#pragma once

#include <chrono>
#include <string>

namespace olv::model_server {

// A duration in the largest of s, ms, µs and ns in which it is at least 1,
// with its fractional digits up to the last non-zero one: 30s, 1.5s, 12.04ms,
// 0ns.
std::string duration_debug(std::chrono::nanoseconds duration);

}  // namespace olv::model_server
