#pragma once

#include <chrono>
#include <string>

namespace olv::timestamps {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset "+00:00": "2024-05-01T09:30:00.250+00:00".
// The fraction is left out when zero and otherwise has 3, 6 or 9 digits, as
// few as carry it exactly.
std::string rfc3339_utc(TimePoint time);

// "%Y-%m-%d %H:%M:%S" in UTC, the fraction dropped.
std::string log_line_time(TimePoint time);

}  // namespace olv::timestamps
