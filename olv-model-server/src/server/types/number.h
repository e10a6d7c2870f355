#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string_view>

namespace olv::model_server {

enum class ParseIntError { empty, invalid_digit, too_large };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::string_view describe(ParseIntError error);

// An unsigned decimal: an optional leading "+", then digits only, read left
// to right (the first fault found is reported).
template <class T>
std::expected<T, ParseIntError> parse_unsigned(std::string_view text) {
  static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed);
  if (text.empty()) return std::unexpected(ParseIntError::empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(ParseIntError::invalid_digit);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ParseIntError::invalid_digit);
    // Checked before the step, so that a 64-bit target cannot wrap around.
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::unexpected(ParseIntError::too_large);
    value = value * 10 + digit;
  }
  return static_cast<T>(value);
}

// Without leading and trailing white space.
std::string_view trim(std::string_view text);

}  // namespace olv::model_server
