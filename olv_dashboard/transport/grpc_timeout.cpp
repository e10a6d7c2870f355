#include "olv_dashboard/transport/grpc_timeout.h"

#include <cstdint>

namespace olv_dashboard::transport {

std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view value) {
  if (value.size() < 2 || value.size() > 9) return std::nullopt;
  std::int64_t amount = 0;
  for (char c : value.substr(0, value.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    amount = amount * 10 + (c - '0');
  }
  std::int64_t unit_ns = 0;
  switch (value.back()) {
    case 'H': unit_ns = 3'600'000'000'000; break;
    case 'M': unit_ns = 60'000'000'000; break;
    case 'S': unit_ns = 1'000'000'000; break;
    case 'm': unit_ns = 1'000'000; break;
    case 'u': unit_ns = 1'000; break;
    case 'n': unit_ns = 1; break;
    default: return std::nullopt;
  }
  // 99999999 hours overflows nanoseconds; anything past about a century
  // is as good as no bound, and stays clear of overflow when added to now.
  constexpr std::int64_t kLongest = std::int64_t{1} << 62;
  if (amount > kLongest / unit_ns) return std::chrono::nanoseconds(kLongest);
  return std::chrono::nanoseconds(amount * unit_ns);
}

}  // namespace olv_dashboard::transport
