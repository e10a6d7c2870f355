/*
 * Formats a duration by choosing the largest unit that fits, then printing the whole part and the
 * remainder as a decimal.
 */
#include "olv-model-server/src/server/types/duration.h"

#include <cstdint>

namespace olv::model_server {
namespace {

// whole, then the fraction (of `scale` units) without trailing zeros.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale, const char* unit) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    std::string digits;
    // Starting at scale / 10 keeps leading zeros: 12,040,000 ns has whole 12 and fraction 40,000
    // of 1,000,000, giving digits "040000", trimmed to "04", hence 12.04ms.
    for (std::uint64_t s = scale / 10; s > 0; s /= 10) {
      digits += static_cast<char>('0' + fraction / s % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + unit;
}

}  // namespace

std::string duration_debug(std::chrono::nanoseconds duration) {
  // Negative durations become 0, as the cast would otherwise turn them into huge values.
  auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  constexpr std::uint64_t second = 1'000'000'000;
  if (ns >= second) return decimal(ns / second, ns % second, second, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace olv::model_server
